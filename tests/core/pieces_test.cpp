#include "learner.h"
#include "random_text.h"
#include "reference_model.h"
#include "tables.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace parrotix {
namespace {

using test::Dump;
using test::IsWordByte;
using test::RandomText;
using test::Tables;

// Piece ends chosen to fall where the learner has state to carry: inside words, inside runs
// of separators, right after a sentence end, and anywhere at random.
std::vector<std::size_t> Cuts(const std::string& text, std::mt19937& rng) {
    std::vector<std::size_t> cuts;
    const int style = static_cast<int>(rng() % 4);
    for (std::size_t i = 1; i < text.size(); ++i) {
        const bool inWord = IsWordByte(text[i - 1]) && IsWordByte(text[i]);
        const bool inRun = !IsWordByte(text[i - 1]) && !IsWordByte(text[i]);
        const bool afterEnd = text[i - 1] == '.' || text[i - 1] == '?' || text[i - 1] == '!';
        bool cut = false;
        switch (style) {
        case 0: // one-byte pieces
            cut = true;
            break;
        case 1:
            cut = (inWord || inRun || afterEnd) && rng() % 2 == 0;
            break;
        default:
            cut = rng() % (style == 2 ? 3 : 40) == 0;
        }
        if (cut)
            cuts.push_back(i);
    }
    return cuts;
}

TEST(Learner, TextsFedInPiecesLearnWhatTheWholeTextLearns) {
    std::mt19937 rng(11);
    for (int round = 0; round < 400; ++round) {
        // Two texts in a row, so that Finish is seen to start a new text as well.
        const std::string texts[2] = {RandomText(rng), RandomText(rng)};
        Tables whole;
        Tables pieces;
        CLearner learner(pieces.first, pieces.mid, pieces.last);
        for (const std::string& text : texts) {
            LearnText(text, whole.first, whole.mid, whole.last);
            std::size_t from = 0;
            for (const std::size_t cut : Cuts(text, rng)) {
                learner.Feed(std::string_view(text).substr(from, cut - from));
                if (rng() % 8 == 0)
                    learner.Feed({}); // an empty piece changes nothing
                from = cut;
            }
            learner.Feed(std::string_view(text).substr(from));
            learner.Finish();
        }
        ASSERT_EQ(Dump(pieces.first), Dump(whole.first)) << texts[0] << "|" << texts[1];
        ASSERT_EQ(Dump(pieces.mid), Dump(whole.mid)) << texts[0] << "|" << texts[1];
        ASSERT_EQ(Dump(pieces.last), Dump(whole.last)) << texts[0] << "|" << texts[1];
    }
}

TEST(Learner, EndOfTextRuleAppliesAtFinishOnly) {
    // "sat" is cut off at a piece end: only Finish may note it as a last word.
    Tables t;
    CLearner learner(t.first, t.mid, t.last);
    learner.Feed("The cat s");
    learner.Feed("at");
    EXPECT_TRUE(Dump(t.last).empty());
    learner.Feed(" down");
    learner.Finish();
    EXPECT_EQ(Dump(t.mid), (test::TableDump{{"cat", {"sat"}}, {"sat", {"down"}}}));
    EXPECT_EQ(Dump(t.last), (test::TableDump{{"down", {}}}));
}

} // namespace
} // namespace parrotix
