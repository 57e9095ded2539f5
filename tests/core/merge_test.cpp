/*
 * Checks that merging tables learned apart gives the same result as learning the texts one after
 * another. Small hand-made tables fix the rules for entries and followers. Random texts then
 * compare three routes, MergeTables in text order, MergeTables pairwise in a tree and
 * CLearner::Merge, with the tables that direct learning fills. The generators have fixed seeds, so
 * a failing round comes back on the next run.
 */
#include "learner.h"
#include "merge.h"
#include "random_text.h"
#include "tables.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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
    // Entries are matched without regard to case, so THE finds The, which keeps its own spelling.
    // Followers are matched exactly: dog and Cat are added behind cat, and the second cat is not.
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

// The new text is learned once on top of the memory's tables and once into empty tables that are
// then merged in. The dumps must agree for first, mid and last.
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

// A text cut where learning starts afresh, into 2 to 16 pieces learned apart: merging them in
// text order, one after another or pairwise in a tree, or through a learner, gives what
// learning the whole text gives.
TEST(Merge, PiecesOfATextMergedInOrderEqualTheWholeText) {
    std::mt19937 rng(41);
    for (int round = 0; round < 200; ++round) {
        std::string text;
        for (int i = 0; i < 8; ++i)
            text += RandomText(rng);
        std::vector<std::size_t> cuts{0};
        // Gives 2 to 16. This is an upper limit, because cuts that coincide are dropped below.
        const std::size_t pieces = 2 + rng() % 15;
        for (std::size_t i = 1; i < pieces; ++i) {
            // Looks for the last cut within the first i/pieces of the text: with 100 bytes and 4
            // pieces, within the first 25, 50 and 75 bytes.
            const std::size_t cut =
                LastCut(std::string_view(text).substr(0, text.size() * i / pieces));
            // Cuts must rise strictly. A stretch without a new place to cut gives the same cut
            // again, or 0, and would make an empty piece.
            if (cut > cuts.back())
                cuts.push_back(cut);
        }
        // The end is added without a check, so even an empty text gives one piece and apart[0]
        // exists below.
        cuts.push_back(text.size());
        std::vector<std::unique_ptr<Tables>> apart;
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            apart.push_back(std::make_unique<Tables>());
            LearnText(std::string_view(text).substr(cuts[i], cuts[i + 1] - cuts[i]),
                      apart.back()->first, apart.back()->mid, apart.back()->last);
        }
        Tables whole;
        LearnText(text, whole.first, whole.mid, whole.last);

        Tables inOrder;
        Tables throughLearner;
        CLearner learner(throughLearner.first, throughLearner.mid, throughLearner.last);
        for (const auto& piece : apart) {
            MergeTables(piece->first, piece->mid, piece->last, inOrder.first, inOrder.mid,
                        inOrder.last);
            learner.Merge(piece->first, piece->mid, piece->last);
        }
        learner.Finish();
        // Each step merges a later run of pieces into the run just before it, which keeps text
        // order. With five pieces, step 1 merges 1 into 0 and 3 into 2, step 2 merges 2 into 0,
        // and step 4 merges 4 into 0. This changes the pieces themselves, so it has to come after
        // the loop that merges them in order.
        for (std::size_t step = 1; step < apart.size(); step *= 2) {
            for (std::size_t i = 0; i + step < apart.size(); i += 2 * step) {
                const Tables& from = *apart[i + step];
                Tables& into = *apart[i];
                MergeTables(from.first, from.mid, from.last, into.first, into.mid, into.last);
            }
        }
        ASSERT_EQ(Dump(inOrder), Dump(whole)) << text;
        ASSERT_EQ(Dump(*apart[0]), Dump(whole)) << text;
        ASSERT_EQ(Dump(throughLearner), Dump(whole)) << text;
    }
}

// Merging through a learner is MergeTables, on top of what the tables held before it too:
// loaded tables, whose entries may repeat a word in another case.
TEST(Merge, ThroughALearnerEqualsMergeTables) {
    std::mt19937 rng(43);
    for (int round = 0; round < 200; ++round) {
        Tables before;
        LearnText(RandomText(rng), before.first, before.mid, before.last);
        std::string file;
        ASSERT_TRUE(test::WriteToString(before, file));
        Tables merged;
        Tables learned;
        // Both targets are loaded from the same file and get the same extra entries, so a
        // difference at the end can only come from the way of merging.
        for (Tables* t : {&merged, &learned}) {
            test::ReadFromString(file, *t);
            t->mid.Append("CAT")->AddFollower("dog");
            t->mid.Append("cat")->AddFollower("Dog");
        }
        Tables from;
        // The added words make sure that from has cat and dog linked both ways, with dog and Dog
        // as followers, so the merge meets the repeated entries above.
        LearnText(RandomText(rng) + " cat dog cat Dog.", from.first, from.mid, from.last);
        from.mid.Append("DOG")->AddFollower("dog"); // a word the learner did not make
        from.mid.Append("dog")->AddFollower("dog");

        MergeTables(from.first, from.mid, from.last, merged.first, merged.mid, merged.last);
        CLearner learner(learned.first, learned.mid, learned.last);
        learner.Merge(from.first, from.mid, from.last);
        // Called before the dump, so that the comparison sees the tables after the learner has
        // ended its work.
        learner.Finish();
        ASSERT_EQ(Dump(learned), Dump(merged));
    }
}

} // namespace
} // namespace parrotix
