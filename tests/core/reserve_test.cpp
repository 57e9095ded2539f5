// What must not allocate: after Reserve, the reserved Appends and AddFollowers, so that a merge
// cannot fail halfway; and at any time, a lookup through a const table, whichever way the
// tables were built. Every allocation of this program is counted, realloc included.
#include "alloc_count.h"
#include "fixtures.h"
#include "learner.h"
#include "merge.h"
#include "parallel/parallel_learner.h"
#include "parallel/parallel_read.h"
#include "tables.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace parrotix {
namespace {

using test::AllocationCount;
using test::Dump;
using test::Genesis;
using test::Tables;

// A table that already holds an entry gets exactly the room it needs, then four entries and eight
// followers go in while allocations are counted. The seed entry makes Reserve work on a table in
// use rather than an empty one.
TEST(Reserve, ItsAppendsAndFollowersAllocateNothing) {
    // The last spelling is 32 characters long, past the small-string buffer of the common standard
    // libraries, so a hidden std::string copy of it would show in the count.
    const std::string names[] = {"alpha", "Beta", "gamma", "a much longer spelling than most"};
    const std::string plurals[] = {"alphas", "Betas", "gammas",
                                   "a much longer spelling than mosts"};
    CWordTable table;
    table.Append("seed")->AddFollower("word");
    std::size_t bytes = 0;
    // Sums what each round stores: the name, its plural and the one-byte follower given to the
    // seed entry. That is 12, 10, 12 and 66 bytes, so 100 in all, with none to spare.
    for (int i = 0; i < 4; ++i)
        bytes += names[i].size() + plurals[i].size() + 1;
    // Eight followers, because each of the four rounds adds one to the new entry and one to the
    // entry at position 1.
    table.Reserve(4, 8, bytes);
    const unsigned long before = AllocationCount();
    for (int i = 0; i < 4; ++i) {
        CWordEntry* entry = table.Append(names[i]);
        entry->AddFollower(plurals[i]);
        table.GetHead()->FindFollower(names[i]);
        table.EntryAt(1)->AddFollower(std::string_view(names[i]).substr(0, 1));
    }
    EXPECT_EQ(AllocationCount() - before, 0u);
    EXPECT_EQ(table.GetCount(), 5);
    // Positions start at 1, so this is the seed entry. Its "word" plus "a", "B", "g" and "a" again
    // makes five: a repeated follower is stored again, not dropped.
    EXPECT_EQ(table.EntryAt(1)->GetFollowerCount(), 5);
}

TEST(Reserve, AMergeAfterItAllocatesNothingAndGivesTheSameTables) {
    const std::string text = Genesis();
    Tables memory;
    // memory and plain start from the same half. learned starts a third of the way in, so the
    // stretch from a third to a half is in both, and the merge meets words already present as well
    // as new ones. plain is merged without reserving and gives the expected result.
    LearnText(text.substr(0, text.size() / 2), memory.first, memory.mid, memory.last);
    Tables learned;
    LearnText(text.substr(text.size() / 3), learned.first, learned.mid, learned.last);
    Tables plain;
    LearnText(text.substr(0, text.size() / 2), plain.first, plain.mid, plain.last);
    MergeTables(learned.first, learned.mid, learned.last, plain.first, plain.mid, plain.last);

    const CWordTable* from[] = {&learned.first, &learned.mid, &learned.last};
    CWordTable* into[] = {&memory.first, &memory.mid, &memory.last};
    // All three pairs are reserved before the count begins, because the one MergeTables call fills
    // all three tables.
    for (int t = 0; t < 3; ++t)
        ReserveForMerge(*from[t], *into[t]);
    const unsigned long before = AllocationCount();
    MergeTables(learned.first, learned.mid, learned.last, memory.first, memory.mid, memory.last);
    EXPECT_EQ(AllocationCount() - before, 0u);
    EXPECT_EQ(Dump(memory.first), Dump(plain.first));
    EXPECT_EQ(Dump(memory.mid), Dump(plain.mid));
    EXPECT_EQ(Dump(memory.last), Dump(plain.last));
}

// Every lookup a reader of the tables makes, through const tables: each entry's word in
// upper case, each of its followers, positions, and words that are not there.
unsigned long AllocationsOfConstLookups(const Tables& tables) {
    // Filled before the count begins, since building these strings allocates.
    std::vector<std::pair<std::string, std::string>> asked; // word, follower
    for (const CWordTable* table : {&tables.first, &tables.mid, &tables.last})
        for (const CWordEntry* e = table->GetHead(); e; e = e->GetNext()) {
            std::string upper = e->GetWord();
            for (char& c : upper)
                c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            asked.emplace_back(upper, e->GetFirstFollower() ? e->FollowerAt(1) : "none");
        }
    asked.emplace_back("notaword", "nor");
    const unsigned long before = AllocationCount();
    std::size_t found = 0;
    for (const CWordTable* table : {&tables.first, &tables.mid, &tables.last}) {
        // Each pair is put to all three tables, so words missing from a table are looked up as
        // well.
        for (const auto& [word, follower] : asked) {
            const CWordEntry* entry = table->Find(word);
            if (!entry)
                continue;
            found += entry->FindFollower(follower) != nullptr;
            found += entry->FindFollower(word) != nullptr;
            // This is the last follower, or position 0 when the entry has none.
            found += entry->FollowerPointerAt(entry->GetFollowerCount()) != nullptr;
        }
        found += table->EntryAt(table->GetCount()) != nullptr;
    }
    // Read before the expectation below, so that anything the test framework allocates stays out
    // of the result.
    const unsigned long allocations = AllocationCount() - before;
    // Guards against a count of zero that merely means nothing was found. An entry with followers
    // should add at least two, its first follower and its last position, and is reached through
    // its upper-case spelling.
    EXPECT_GT(found, asked.size());
    return allocations;
}

TEST(ConstLookups, AllocateNothingAfterAnyWayOfBuilding) {
    const std::string text = Genesis();
    const std::string half = text.substr(0, text.size() / 2);
    const std::string rest = text.substr(text.size() / 3);
    std::string file;
    {
        Tables learned;
        LearnText(text, learned.first, learned.mid, learned.last);
        ASSERT_TRUE(test::WriteToString(learned, file));
    }
    // Into empty tables the pieces are assembled; on top of tables, merged.
    const auto learnOnThreads = [](const std::string& piece, Tables& t) {
        CParallelLearner learner(t.first, t.mid, t.last, {.jobs = 3, .pieceBytes = 4096});
        learner.Feed(piece);
        learner.Finish();
        learner.Wait();
    };
    // An ASSERT inside one of these lambdas returns from that lambda alone, so the loop below
    // still runs the lookups on whatever was built.
    const std::pair<const char*, std::function<void(Tables&)>> builds[] = {
        {"learn", [&](Tables& t) { LearnText(text, t.first, t.mid, t.last); }},
        {"learn on top",
         [&](Tables& t) {
             LearnText(half, t.first, t.mid, t.last);
             LearnText(rest, t.first, t.mid, t.last);
         }},
        {"read",
         [&](Tables& t) { ASSERT_EQ(test::ReadFromString(file, t), MemoryReadResult::Loaded); }},
        {"read on threads",
         [&](Tables& t) {
             std::istringstream in(file);
             ASSERT_EQ(ReadMemoryInParallel(in, t.first, t.mid, t.last, file.size(), {3, 4096}),
                       MemoryReadResult::Loaded);
         }},
        {"learn on threads", [&](Tables& t) { learnOnThreads(text, t); }},
        {"learn on threads on top",
         [&](Tables& t) {
             LearnText(half, t.first, t.mid, t.last);
             learnOnThreads(rest, t);
         }},
        {"merge",
         [&](Tables& t) {
             LearnText(half, t.first, t.mid, t.last);
             // learned is destroyed when this build returns, so the lookups that follow depend on
             // what t holds itself.
             Tables learned;
             LearnText(rest, learned.first, learned.mid, learned.last);
             MergeTables(learned.first, learned.mid, learned.last, t.first, t.mid, t.last);
         }},
        {"append",
         [&](Tables& t) {
             // Only mid is filled here, so the lookups also run on empty first and last tables,
             // where EntryAt is asked for position 0.
             Tables learned;
             LearnText(half, learned.first, learned.mid, learned.last);
             for (const CWordEntry* e = learned.mid.GetHead(); e; e = e->GetNext()) {
                 CWordEntry* entry = t.mid.Append(e->WordView());
                 for (const CFollower* f = e->GetFirstFollower(); f; f = f->GetNext())
                     entry->AddFollower(f->WordView());
             }
         }},
    };
    for (const auto& [name, build] : builds) {
        SCOPED_TRACE(name);
        Tables tables;
        build(tables);
        EXPECT_EQ(AllocationsOfConstLookups(tables), 0u);
    }
}

} // namespace
} // namespace parrotix
