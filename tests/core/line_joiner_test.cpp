/*
 * Checks the joining of lines ahead of learning: a lone break right after a word becomes a space,
 * while a blank line stays and still separates. Small texts pin the exact bytes, both from the
 * in-place function and from the joiner fed in two pieces. The later tests pass joined text to the
 * learners and compare the tables that result. The joiner carries state from one Feed to the next,
 * so its output is complete only after Finish.
 */
#include "fixtures.h"
#include "learner.h"
#include "line_joiner.h"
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

// Takes the text by value, so the in-place change falls on a copy and the caller's string stays as
// it was.
std::string Joined(std::string text) {
    JoinLinesInPlace(text);
    return text;
}

// Both texts have the same length, since a byte is replaced and none removed: of \r\n only the \r
// turns into a space.
struct JoinCase {
    const char* name;
    std::string text;
    std::string joined;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// object's bytes.
void PrintTo(const JoinCase& c, std::ostream* os) {
    *os << c.name;
}

class JoinCases : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinCases, ChangeOnlyBreaksWithinAParagraph) {
    const JoinCase& c = GetParam();
    EXPECT_EQ(Joined(c.text), c.joined);
    // Cut anywhere, the same.
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
        // A new joiner for each cut, so nothing held from the last one leaks in. Cut 4 of
        // "one\r\ntwo" falls between \r and \n.
        CLineJoiner joiner;
        std::string out;
        const auto sink = [&](std::string_view piece) { out.append(piece); };
        joiner.Feed(std::string_view(c.text).substr(0, cut), sink);
        joiner.Feed(std::string_view(c.text).substr(cut), sink);
        // Feed can't settle a break that ends the text, as a word might still follow; Finish has
        // to let it out unchanged.
        joiner.Finish(sink);
        EXPECT_EQ(out, c.joined) << "cut at " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(
    LineJoiner, JoinCases,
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
        // Reading by words drops the original spacing, so the wrapped and unwrapped results differ
        // only in their separators.
        std::istringstream words(line);
        std::size_t column = 0;
        for (std::string word; words >> word;) {
            // With width 70, a 3-letter word at column 66 fits (66 + 1 + 3) and a 4-letter one
            // starts a new line. At column 0 no separator is added, so an overlong word makes no
            // blank line.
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

TEST(LineJoiner, AWrappedTextLearnsTheLinksOfItsParagraphsUnwrapped) {
    const std::string genesis = test::Genesis();
    const std::string wrapped = Wrapped(genesis, 70, false);
    const std::string unwrapped = Wrapped(genesis, 70, true);
    ASSERT_NE(wrapped, unwrapped);
    Tables fromWrapped, fromUnwrapped, plain;
    LearnText(Joined(wrapped), fromWrapped.first, fromWrapped.mid, fromWrapped.last);
    LearnText(unwrapped, fromUnwrapped.first, fromUnwrapped.mid, fromUnwrapped.last);
    LearnText(wrapped, plain.first, plain.mid, plain.last);
    EXPECT_EQ(Dump(fromWrapped), Dump(fromUnwrapped));
    EXPECT_NE(Dump(plain), Dump(fromUnwrapped)) << "wrapping should have cut links";
}

// The parallel learner cuts the joined text into pieces of its own; a blank line that one of
// its cuts falls inside still breaks, and so does one that a piece of the reader's ends in.
TEST(LineJoiner, ABlankLineBreaksWhereverThePiecesAreCut) {
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "the cat sat on\nthe mat and\r\n\r\nthe dog ran off\n   far away\n\nit said yes\n";
    Tables want;
    LearnText(Joined(text), want.first, want.mid, want.last);
    // The repeated text is 71 bytes, one more than ten pieces of 7, so those cuts shift by a byte
    // at each repetition.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        SCOPED_TRACE(piece);
        Tables got;
        {
            CParallelLearner learner(got.first, got.mid, got.last, {.jobs = 4, .pieceBytes = 64});
            CLineJoiner joiner;
            const auto feed = [&](std::string_view joined) { learner.Feed(joined); };
            for (std::size_t at = 0; at < text.size(); at += piece)
                joiner.Feed(std::string_view(text).substr(at, piece), feed);
            // The joiner finishes first, because what it still holds must reach the learner before
            // the learner's own Finish.
            joiner.Finish(feed);
            learner.Finish();
            learner.Wait();
        }
        EXPECT_EQ(Dump(got), Dump(want));
    }
}

// A break held back over a long run of separators is given on as a break: the run's rest is
// what the learner ignores.
TEST(LineJoiner, ALongRunAfterABreakIsHeldWithinBounds) {
    const std::string text =
        "one\n" + std::string(200000, ' ') + "two\n" + std::string(200000, ',') + "\n\nthree";
    Tables want, got;
    LearnText(Joined(text), want.first, want.mid, want.last);
    CLearner learner(got.first, got.mid, got.last);
    CLineJoiner joiner;
    std::size_t longest = 0;
    const auto feed = [&](std::string_view joined) { learner.Feed(joined); };
    for (std::size_t at = 0; at < text.size(); at += 1000) {
        // Only pieces handed on during Feed are measured; what Finish gives out goes straight to
        // the learner.
        joiner.Feed(std::string_view(text).substr(at, 1000), [&](std::string_view joined) {
            longest = std::max(longest, joined.size());
            feed(joined);
        });
    }
    joiner.Finish(feed);
    learner.Finish();
    EXPECT_EQ(Dump(got), Dump(want));
    // The run of spaces alone is 200000 bytes, so a joiner that handed it on in one piece would
    // fail here.
    EXPECT_LT(longest, std::size_t{100000});
}

} // namespace
} // namespace parrotix
