// The learner on arbitrary bytes. On every input: the tables hold only learned words, they are
// those of the learning rules applied one byte at a time to plain lists, writing them, then
// reading them, gives them back, and learning the input in pieces on several threads gives
// them too; with lines joined, they are those of the text with its linking breaks made
// spaces, on one thread or several.
#include "learner.h"
#include "parallel/parallel_learner.h"
#include "reference_model.h"
#include "same_tables.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace parrotix;
using namespace parrotix::fuzz;

namespace {

using test::IsWordByte;

bool OnlyWordBytes(const CWordTable& table) {
    for (const CWordEntry* e = table.GetHead(); e; e = e->GetNext()) {
        for (const char c : e->WordView())
            if (!IsWordByte(c))
                return false;
        for (const CFollower* f = e->GetFirstFollower(); f; f = f->GetNext())
            for (const char c : f->WordView())
                if (!IsWordByte(c))
                    return false;
    }
    return true;
}

// The text learned on threads, fed feed bytes at a time, or in place when feed is 0.
void LearnOnThreads(std::string_view text, const ParallelLearnerOptions& options, std::size_t feed,
                    Tables& into) {
    CParallelLearner learner(into.first, into.mid, into.last, options);
    if (feed == 0) {
        learner.FeedInPlace(text);
    } else {
        for (std::size_t from = 0; from < text.size(); from += feed)
            learner.Feed(text.substr(from, feed));
    }
    learner.Finish();
    learner.Wait();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    Tables learned;
    LearnText(text, learned.first, learned.mid, learned.last);
    Require(OnlyWordBytes(learned.first) && OnlyWordBytes(learned.mid) &&
                OnlyWordBytes(learned.last),
            "learned words are letters and apostrophes only");
    test::ModelTables expected;
    test::ModelLearn(text, expected);
    RequireSameTables(Dump(expected), Dump(learned), "the learner follows the rules byte by byte");

    Tables back;
    Require(Read(Write(learned), back) == MemoryReadResult::Loaded, "a written file loads");
    RequireSameTables(Dump(learned), Dump(back), "learned tables survive writing and reading");

    // Threads, piece sizes and the sizes fed at a time all come from the input.
    const std::uint32_t hash = HashOf(text);
    Tables parallel;
    LearnOnThreads(text, {.jobs = 2 + hash % 7, .pieceBytes = 1 + (hash >> 3) % 97},
                   (hash >> 10) % 62, parallel);
    RequireSameTables(Dump(learned), Dump(parallel), "learning in pieces on threads is the same");

    // Lines joined: what the text with its linking breaks made spaces gives, on threads too.
    test::ModelTables joinedModel;
    test::ModelLearn(test::ModelJoinLines(text), joinedModel);
    Tables joined;
    LearnText(text, joined.first, joined.mid, joined.last, {.joinLines = true});
    RequireSameTables(Dump(joinedModel), Dump(joined), "lines joined, as the joined text");
    Tables joinedParallel;
    LearnOnThreads(text,
                   {.jobs = 2 + hash % 5, .pieceBytes = 1 + (hash >> 5) % 89, .joinLines = true},
                   (hash >> 16) % 62, joinedParallel);
    RequireSameTables(Dump(joined), Dump(joinedParallel), "lines joined, the same on threads");
    return 0;
}
