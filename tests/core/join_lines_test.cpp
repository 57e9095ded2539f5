// Learning with lines joined: a line break right after a word links it to the next word
// where no other line break comes first, whatever pieces the text comes in and wherever the
// parallel learner cuts it.
#include "fixtures.h"
#include "learner.h"
#include "parallel/parallel_learner.h"
#include "tables.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace parrotix {
namespace {

using test::Dump;
using test::Tables;

constexpr LearningOptions kJoined{.joinLines = true};

test::TablesDump Learned(std::string_view text, const LearningOptions& options = {}) {
    Tables tables;
    LearnText(text, tables.first, tables.mid, tables.last, options);
    return Dump(tables);
}

// A text, and one that learns as it should with its lines joined: the same bytes with a space
// for each break that links.
struct JoinCase {
    const char* name;
    std::string text;
    std::string joined;
};

void PrintTo(const JoinCase& c, std::ostream* os) {
    *os << c.name;
}

class JoinCases : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinCases, LinkOnlyAcrossBreaksWithinAParagraph) {
    const JoinCase& c = GetParam();
    const test::TablesDump want = Learned(c.joined);
    EXPECT_EQ(Learned(c.text, kJoined), want);
    // Cut anywhere, the same.
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
        Tables got;
        CLearner learner(got.first, got.mid, got.last, kJoined);
        learner.Feed(std::string_view(c.text).substr(0, cut));
        learner.Feed(std::string_view(c.text).substr(cut));
        learner.Finish();
        EXPECT_EQ(Dump(got), want) << "cut at " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(
    JoinLines, JoinCases,
    testing::Values(JoinCase{"Lf", "one\ntwo", "one two"},
                    JoinCase{"CrLf", "one\r\ntwo", "one \ntwo"},
                    JoinCase{"LoneCr", "one\rtwo", "one two"},
                    JoinCase{"IndentedAfter", "one\n   \ttwo", "one    \ttwo"},
                    JoinCase{"BlankLine", "one\n\ntwo", "one\n\ntwo"},
                    JoinCase{"BlankLineCrLf", "one\r\n\r\ntwo", "one\r\n\r\ntwo"},
                    JoinCase{"BlankLineOfSpaces", "one\n  \ntwo", "one\n  \ntwo"},
                    JoinCase{"CrThenCrLf", "one\r\r\ntwo", "one\r\r\ntwo"},
                    // Not right after a word: the separator before it decides anyway.
                    JoinCase{"AfterPunctuation", "one,\ntwo.\nThree", "one,\ntwo.\nThree"},
                    JoinCase{"AfterSpace", "one \ntwo", "one \ntwo"},
                    JoinCase{"AtTheEnd", "one two\n", "one two\n"},
                    JoinCase{"AtTheEndCrLf", "one\r\n", "one\r\n"},
                    JoinCase{"AtTheStart", "\none", "\none"},
                    JoinCase{"Apostrophe", "dogs'\nbones", "dogs' bones"},
                    JoinCase{"Several", "a b\nc d\r\ne\rf\n\ng\nh", "a b c d \ne f\n\ng h"}),
    [](const testing::TestParamInfo<JoinCase>& p) { return std::string(p.param.name); });

// Genesis as a hard-wrapped book: each paragraph wrapped at 70 columns. Joined, it learns
// every link of the same text with one line per paragraph.
std::string Wrapped(const std::string& text, std::size_t width, bool unwrapped) {
    std::istringstream lines(text);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::size_t column = 0;
        for (std::string word; words >> word;) {
            if (column > 0 && (unwrapped || column + 1 + word.size() <= width)) {
                out += ' ';
                ++column;
            } else if (column > 0) {
                out += '\n';
                column = 0;
            }
            out += word;
            column += word.size();
        }
        out += "\n\n";
    }
    return out;
}

TEST(JoinLines, AWrappedTextLearnsTheLinksOfItsParagraphsUnwrapped) {
    const std::string genesis = test::Genesis();
    const std::string wrapped = Wrapped(genesis, 70, false);
    const std::string unwrapped = Wrapped(genesis, 70, true);
    ASSERT_NE(wrapped, unwrapped);
    EXPECT_EQ(Learned(wrapped, kJoined), Learned(unwrapped));
    EXPECT_NE(Learned(wrapped), Learned(unwrapped)) << "wrapping should have cut links";
}

// A word of its own for each number, so that a link lost in one place is not learned in
// another.
std::string WordFor(int number) {
    std::string word = "w";
    for (; number > 0; number /= 26)
        word += static_cast<char>('a' + number % 26);
    return word;
}

// The parallel learner cuts the text into pieces of its own: a break that links is never a
// cut, even where each line is one word, and a blank line that a cut or a piece handed over
// falls inside still breaks.
TEST(JoinLines, WhereverThePiecesAreCutTheSameIsLearned) {
    std::string text, joined;
    for (int i = 0; i < 400; ++i) {
        const std::string word = WordFor(i);
        text += "the cat sat on\nthe mat and\r\n\r\nthe dog ran off\n   far away\n\nit said " +
                word + "\nOne\n" + word + "\r\na\rline.\nThen\n" + word + "\n\n";
        joined += "the cat sat on the mat and\r\n\r\nthe dog ran off    far away\n\nit said " +
                  word + " One " + word + " \na line. Then " + word + "\n\n";
    }
    const test::TablesDump want = Learned(joined);
    ASSERT_EQ(Learned(text, kJoined), want);
    // 0: the whole text at once, in place.
    for (const std::size_t piece :
         {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        SCOPED_TRACE(piece);
        Tables got;
        {
            CParallelLearner learner(got.first, got.mid, got.last,
                                     {.jobs = 4, .pieceBytes = 64, .joinLines = true});
            if (piece == 0)
                learner.FeedInPlace(text);
            for (std::size_t at = 0; piece > 0 && at < text.size(); at += piece)
                learner.Feed(std::string_view(text).substr(at, piece));
            learner.Finish();
            learner.Wait();
        }
        EXPECT_EQ(Dump(got), want);
    }
}

// A break is settled however long the run of separators after it, and across pieces.
TEST(JoinLines, ALongRunAfterABreakIsSettledAcrossPieces) {
    const std::string text =
        "one\n" + std::string(200000, ' ') + "two\n" + std::string(200000, ',') + "\n\nthree";
    const std::string joined =
        "one " + std::string(200000, ' ') + "two\n" + std::string(200000, ',') + "\n\nthree";
    Tables got;
    CLearner learner(got.first, got.mid, got.last, kJoined);
    for (std::size_t at = 0; at < text.size(); at += 1000)
        learner.Feed(std::string_view(text).substr(at, 1000));
    learner.Finish();
    EXPECT_EQ(Dump(got), Learned(joined));
}

// Where the learner is as at the start of a text, with lines joined: never after a break that
// links, and after a break that does not only once the second one shows it.
TEST(JoinLines, CutsFallOnlyWhereTheLearnerIsAsAtTheStart) {
    EXPECT_EQ(LastCut("One\nword.", true, true), 0u);
    EXPECT_EQ(LastCut("One\nword.", true, false), 4u);
    EXPECT_EQ(LastCut("One\n\nword.", true, true), 5u);
    EXPECT_EQ(LastCut("One\r\n\r\nword.", true, true), 6u);
    // The text stops before the break's fate shows.
    EXPECT_EQ(LastCut("Go. One\n  ", true, false), 8u);
    EXPECT_EQ(LastCut("Go. One\n  ", true, true), 0u);
    EXPECT_EQ(LastCut("Go. One\r", true, true), 0u);
}

} // namespace
} // namespace parrotix
