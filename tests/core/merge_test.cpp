#include "learner.h"
#include "merge.h"
#include "random_text.h"
#include "tables.h"

#include <gtest/gtest.h>

namespace parrotix {
namespace {

using test::Dump;
using test::RandomText;
using test::TableDump;
using test::Tables;

TEST(Merge, AddsMissingEntriesAndFollowersInOrderAndKeepsWhatIsThere) {
    CWordTable into;
    into.Append("The")->AddFollower("cat");
    into.Append("the"); // a duplicate of another case, as a file may hold: never reached
    CWordTable from;
    CWordEntry* the = from.Append("THE");
    the->AddFollower("dog");
    the->AddFollower("cat");
    the->AddFollower("Cat");
    from.Append("sat");
    from.Append("ran")->AddFollower("away");

    MergeTable(from, into);
    const TableDump expected{
        {"The", {"cat", "dog", "Cat"}}, {"the", {}}, {"sat", {}}, {"ran", {"away"}}};
    EXPECT_EQ(Dump(into), expected);
    // Merging the same again adds nothing.
    MergeTable(from, into);
    EXPECT_EQ(Dump(into), expected);
}

TEST(Merge, LearningApartThenMergingEqualsLearningOnTop) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        const std::string memoryText = RandomText(rng);
        const std::string newText = RandomText(rng);
        Tables onTop;
        LearnText(memoryText, onTop.first, onTop.mid, onTop.last);
        LearnText(newText, onTop.first, onTop.mid, onTop.last);

        Tables merged;
        LearnText(memoryText, merged.first, merged.mid, merged.last);
        Tables apart;
        LearnText(newText, apart.first, apart.mid, apart.last);
        MergeTables(apart.first, apart.mid, apart.last, merged.first, merged.mid, merged.last);

        ASSERT_EQ(Dump(merged.first), Dump(onTop.first));
        ASSERT_EQ(Dump(merged.mid), Dump(onTop.mid));
        ASSERT_EQ(Dump(merged.last), Dump(onTop.last));
    }
}

} // namespace
} // namespace parrotix
