#include "fixtures.h"
#include "generator.h"
#include "learner.h"
#include "merge.h"
#include "tables.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace parrotix {
namespace {

using test::Tables;

int WordCount(const std::string& sentence) {
    std::istringstream in(sentence);
    int n = 0;
    for (std::string w; in >> w;)
        ++n;
    return n;
}

TEST(RandomSource, GivesTheClassicSequence) {
    CRandomSource random(1);
    for (int expected : {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464})
        EXPECT_EQ(random.Draw(), expected);
    // The largest 32-bit seed must not lead to negative draws or to draws above 32767.
    CRandomSource big(4294967295u);
    for (int i = 0; i < 1000; ++i) {
        const int d = big.Draw();
        ASSERT_GE(d, 0);
        ASSERT_LE(d, 32767);
    }
}

// "Yes. I said yes sir": the draws are start word, follower, follower, end test at
// "yes" (matched against the last word "Yes"), follower, mark.
class YesISaid : public testing::Test {
protected:
    // "Yes" is a whole sentence here, so it is both a start word and a last word, while "yes"
    // inside the second sentence has the follower "sir".
    void SetUp() override { LearnText("Yes. I said yes sir", t.first, t.mid, t.last); }
    Tables t;
};

// The first statement takes six draws: 41 is odd and picks "I", the second of two start words, and
// 15724 % 3 is 1, which gives "!". The second takes two: 11478 is even and picks "Yes", and 29358
// % 3 is 0, which gives "?". That makes eight, so the ninth number of the sequence, 26962, must
// come next.
TEST_F(YesISaid, StatementsFollowTheOrderOfDraws) {
    CRandomSource random(1); // 41 18467 6334 26500 19169 15724 11478 29358
    EXPECT_EQ(GenerateText(kStyleStatement, t.first, t.mid, t.last, random), "I said yes sir!  ");
    EXPECT_EQ(GenerateText(kStyleStatement, t.first, t.mid, t.last, random), "Yes?  ");
    EXPECT_EQ(random.Draw(), 26962);
}

// One draw sets the length, 5 + 41 % 10 = 6 sentences. The two long sentences then take six draws
// each and the four short ones two each, 21 in all, so the 22nd number is the one left to draw.
TEST_F(YesISaid, ParagraphOfSixSentences) {
    CRandomSource random(1);
    EXPECT_EQ(GenerateText(kStyleParagraph, t.first, t.mid, t.last, random),
              "I said yes sir?  Yes!  Yes.  I said yes sir!  Yes?  Yes?  ");
    EXPECT_EQ(random.Draw(), 14604);
}

TEST_F(YesISaid, AnyStyleOtherThanParagraphIsAStatement) {
    // Each style starts again from seed 1, so each must use the same draws and give the same
    // sentence.
    for (int style : {-1, 0, 2, 7}) {
        CRandomSource random(1);
        EXPECT_EQ(GenerateText(style, t.first, t.mid, t.last, random), "I said yes sir!  ");
    }
}

TEST_F(YesISaid, OnlyTwoStatementsAreEverMade) {
    const std::set<std::string> allowed = {
        "Yes?  ",           "Yes!  ", "Yes.  ", "I said yes sir?  ", "I said yes sir!  ",
        "I said yes sir.  "};
    std::set<std::string> seen;
    for (std::uint32_t seed = 0; seed < 200; ++seed) {
        CRandomSource random(seed);
        const std::string s = GenerateText(kStyleStatement, t.first, t.mid, t.last, random);
        ASSERT_TRUE(allowed.count(s)) << s;
        seen.insert(s);
    }
    // Equality also requires that each of the six sentences came up at least once in the 200
    // seeds.
    EXPECT_EQ(seen, allowed);
}

TEST(Generator, WorkedExampleMakesOneOfTwoSentences) {
    Tables t;
    LearnText("The cat sat. The dog ran", t.first, t.mid, t.last);
    for (std::uint32_t seed = 0; seed < 50; ++seed) {
        CRandomSource random(seed);
        const std::string s = GenerateText(kStyleStatement, t.first, t.mid, t.last, random);
        // Cuts off the mark and the two spaces after it, three characters in all.
        const std::string body = s.substr(0, s.size() - 3);
        EXPECT_TRUE(body == "The cat sat" || body == "The dog ran") << s;
    }
}

// With no first words, the start is drawn from the middle words and gets a capital. "Beta" has no
// entry of its own, so the sentence ends there after only three draws.
TEST(Generator, StartsFromMiddleWordsWhenNoFirstWords) {
    Tables t;
    t.mid.Append("alpha")->AddFollower("Beta");
    CRandomSource random(1); // 41: start, 18467: follower, 6334 % 3 == 1
    EXPECT_EQ(GenerateText(kStyleStatement, t.first, t.mid, t.last, random), "Alpha Beta!  ");
}

// Only the start word is given a capital; "Cat" comes out as it was learned. Each word here has a
// single follower, so the words do not depend on the seed.
TEST(Generator, FollowersKeepTheirStoredCase) {
    Tables t;
    LearnText("the Cat sat", t.first, t.mid, t.last);
    CRandomSource random(3);
    const std::string s = GenerateText(kStyleStatement, t.first, t.mid, t.last, random);
    EXPECT_EQ(s.substr(0, s.size() - 3), "The Cat sat");
}

// "a" and "b" follow each other for ever and both are last words, so a sentence here can stop at
// any word that the end test lets through. "a" needs an entry in both tables, one for the start
// and one for its later turns.
TEST(Generator, NeverEndsAtALastWordBeforeTheSixthWord) {
    Tables t;
    t.first.Append("a")->AddFollower("b");
    t.mid.Append("a")->AddFollower("b");
    t.mid.Append("b")->AddFollower("a");
    t.last.Append("a");
    t.last.Append("b");
    std::set<int> lengths;
    for (std::uint32_t seed = 0; seed < 500; ++seed) {
        CRandomSource random(seed);
        const int n = WordCount(GenerateText(kStyleStatement, t.first, t.mid, t.last, random));
        ASSERT_GE(n, 6) << seed;
        lengths.insert(n);
    }
    // The set is sorted, so its first element is the shortest length; 6 shows that the sixth word
    // itself may end a sentence.
    EXPECT_EQ(*lengths.begin(), 6);
}

// The words lead back to each other, so followers never run out and only the limit on words ends
// the sentence.
TEST(Generator, ACycleWithoutLastWordsStopsAtTheBound) {
    Tables t;
    LearnText("a b a b,", t.first, t.mid, t.last);
    CRandomSource random(5);
    const std::string s = GenerateText(kStyleStatement, t.first, t.mid, t.last, random);
    EXPECT_EQ(WordCount(s), kMaxSentenceWords);
    EXPECT_EQ(s.substr(0, 8), "A b a b ");
    // One start draw, a follower draw for each later word, one mark draw.
    CRandomSource reference(5);
    for (int i = 0; i < 1 + (kMaxSentenceWords - 1) + 1; ++i)
        reference.Draw();
    // Equal next draws show that both sources have moved on equally far. The count has no place
    // for an end test, so no word on the way matched a last word.
    EXPECT_EQ(random.Draw(), reference.Draw());
}

TEST(Generator, ParagraphsHaveFiveToFourteenSentences) {
    Tables t;
    LearnText("Yes. No. Maybe so", t.first, t.mid, t.last);
    std::set<int> counts;
    for (std::uint32_t seed = 0; seed < 300; ++seed) {
        CRandomSource random(seed);
        const std::string p = GenerateText(kStyleParagraph, t.first, t.mid, t.last, random);
        ASSERT_EQ(p.substr(p.size() - 2), "  ");
        int marks = 0;
        // Counts marks followed by two spaces, one for each sentence, as the learned words contain
        // no marks themselves. The last mark is at size - 3, within the loop's reach.
        for (std::size_t i = 0; i + 2 < p.size() + 1; ++i)
            if ((p[i] == '.' || p[i] == '?' || p[i] == '!') && p.compare(i + 1, 2, "  ") == 0)
                ++marks;
        counts.insert(marks);
    }
    // Smallest and largest count of the sorted set: both ends of the range must have come up in
    // the 300 seeds.
    EXPECT_EQ(*counts.begin(), 5);
    EXPECT_EQ(*counts.rbegin(), 14);
}

// Generating only reads the tables: threads generating from the same tables at once each get
// what one thread alone gets from its seed (and ThreadSanitizer sees no race). The tables are
// learned in two parts and merged, as the dialog's second Process leaves them.
TEST(Generator, ThreadsGenerateFromTheSameTablesAtOnce) {
    const std::string text = test::Genesis();
    Tables t;
    // The cut may fall inside a word, which does no harm: the results compared below all come from
    // the same merged tables.
    LearnText(text.substr(0, text.size() / 2), t.first, t.mid, t.last);
    Tables rest;
    LearnText(text.substr(text.size() / 2), rest.first, rest.mid, rest.last);
    MergeTables(rest.first, rest.mid, rest.last, t.first, t.mid, t.last);
    const Tables& tables = t;

    constexpr int kSeeds = 40;
    constexpr int kThreads = 2;
    // Each call makes its own random source, so the tables are all that the generating calls
    // share.
    auto generate = [&](std::uint32_t seed) {
        CRandomSource random(seed);
        return GenerateText(kStyleParagraph, tables.first, tables.mid, tables.last, random);
    };
    // Made before any thread starts, as the result to compare with; place i holds the text of seed
    // i.
    std::vector<std::string> alone;
    for (int seed = 0; seed < kSeeds; ++seed)
        alone.push_back(generate(static_cast<std::uint32_t>(seed)));

    for (int round = 0; round < 5; ++round) {
        // The outer vector has its full size before the threads start, and each thread appends
        // only to its own element, so the results need no lock.
        std::vector<std::vector<std::string>> made(kThreads);
        std::vector<std::thread> threads;
        // k is captured by value because the loop changes it while threads already started are
        // still running.
        for (int k = 0; k < kThreads; ++k)
            threads.emplace_back([&, k] {
                for (int seed = 0; seed < kSeeds; ++seed)
                    made[static_cast<std::size_t>(k)].push_back(
                        generate(static_cast<std::uint32_t>(seed)));
            });
        // All threads must have ended before their texts are read, and before the vectors they
        // write to go out of scope.
        for (std::thread& thread : threads)
            thread.join();
        for (const std::vector<std::string>& texts : made)
            ASSERT_EQ(texts, alone);
    }
}

} // namespace
} // namespace parrotix

namespace parrotix {
namespace {

TEST_F(YesISaid, TheSpellingLearnedIsFoundWithoutRegardToCase) {
    EXPECT_EQ(LearnedSpelling("i", t.first, t.mid, t.last), "I");       // a first word
    EXPECT_EQ(LearnedSpelling("SAID", t.first, t.mid, t.last), "said"); // a middle word
    EXPECT_EQ(LearnedSpelling("yes", t.first, t.mid, t.last), "Yes");   // first, before middle
    EXPECT_EQ(LearnedSpelling("Sir", t.first, t.mid, t.last), "sir");   // a last word only
    EXPECT_EQ(LearnedSpelling("no", t.first, t.mid, t.last), std::nullopt);
    EXPECT_EQ(LearnedSpelling("", t.first, t.mid, t.last), std::nullopt);
}

// A given start takes the place of the start-word draw and walks on as a drawn one would.
TEST_F(YesISaid, AGivenStartWordBeginsTheStatement) {
    const struct {
        const char* start;
        const char* statement;
    } cases[] = {
        // No first-word entry: on from the middle-word entry. Draws: follower, end test at
        // "yes", follower, mark.
        {"said", "Said yes sir!  "},
        // The first-word entry has no followers, and the first step does not look further.
        {"Yes", "Yes.  "},
        // Learned only as a last word: no entry to walk on from.
        {"sir", "Sir.  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        CRandomSource random(1);
        EXPECT_EQ(GenerateText(kStyleStatement, t.first, t.mid, t.last, random, c.start),
                  c.statement);
    }
    // In a paragraph, its first sentence; the rest are drawn.
    CRandomSource random(1);
    const std::string paragraph =
        GenerateText(kStyleParagraph, t.first, t.mid, t.last, random, std::string_view("said"));
    EXPECT_TRUE(paragraph.starts_with("Said yes sir")) << paragraph;
    EXPECT_GT(WordCount(paragraph), 3);
}

} // namespace
} // namespace parrotix
