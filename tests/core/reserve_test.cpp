// Reserve's promise: after it, the reserved Appends and AddFollowers allocate nothing, so a
// merge cannot fail halfway. Every allocation of this program is counted, realloc included.
#include "alloc_count.h"
#include "fixtures.h"
#include "learner.h"
#include "merge.h"
#include "tables.h"

#include <gtest/gtest.h>

#include <string>

namespace parrotix {
namespace {

using test::AllocationCount;
using test::Dump;
using test::Genesis;
using test::Tables;

std::size_t FollowerCount(const CWordTable& table) {
    std::size_t count = 0;
    for (const CWordEntry* e = table.GetHead(); e; e = e->GetNext())
        count += static_cast<std::size_t>(e->GetFollowerCount());
    return count;
}

TEST(Reserve, ItsAppendsAndFollowersAllocateNothing) {
    const std::string names[] = {"alpha", "Beta", "gamma", "a much longer spelling than most"};
    const std::string plurals[] = {"alphas", "Betas", "gammas",
                                   "a much longer spelling than mosts"};
    CWordTable table;
    table.Append("seed")->AddFollower("word");
    std::size_t bytes = 0;
    for (int i = 0; i < 4; ++i)
        bytes += names[i].size() + plurals[i].size() + 1;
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
    EXPECT_EQ(table.EntryAt(1)->GetFollowerCount(), 5);
}

TEST(Reserve, AMergeAfterItAllocatesNothingAndGivesTheSameTables) {
    const std::string text = Genesis();
    Tables memory;
    LearnText(text.substr(0, text.size() / 2), memory.first, memory.mid, memory.last);
    Tables learned;
    LearnText(text.substr(text.size() / 3), learned.first, learned.mid, learned.last);
    Tables plain;
    LearnText(text.substr(0, text.size() / 2), plain.first, plain.mid, plain.last);
    MergeTables(learned.first, learned.mid, learned.last, plain.first, plain.mid, plain.last);

    const CWordTable* from[] = {&learned.first, &learned.mid, &learned.last};
    CWordTable* into[] = {&memory.first, &memory.mid, &memory.last};
    for (int t = 0; t < 3; ++t)
        into[t]->Reserve(static_cast<std::size_t>(from[t]->GetCount()), FollowerCount(*from[t]),
                         from[t]->SpellingBytes());
    const unsigned long before = AllocationCount();
    MergeTables(learned.first, learned.mid, learned.last, memory.first, memory.mid, memory.last);
    EXPECT_EQ(AllocationCount() - before, 0u);
    EXPECT_EQ(Dump(memory.first), Dump(plain.first));
    EXPECT_EQ(Dump(memory.mid), Dump(plain.mid));
    EXPECT_EQ(Dump(memory.last), Dump(plain.last));
}

} // namespace
} // namespace parrotix
