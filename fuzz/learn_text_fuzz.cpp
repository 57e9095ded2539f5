// The learner on arbitrary bytes. On every input: the tables hold only learned words, they are
// those of the learning rules applied one byte at a time to plain lists, and writing them,
// then reading them, gives them back.
#include "learner.h"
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
    return 0;
}
