#include "learner.h"
#include "parallel/parallel_learner.h"
#include "random_text.h"
#include "tables.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace parrotix {
namespace {

using test::Dump;
using test::RandomText;
using test::Tables;

// Where the learner is as at the start of a text, found by following its state byte by byte
// from the start: fresh[i] for the place before text[i] (and fresh[size] for the end).
std::vector<bool> FreshPlaces(std::string_view text) {
    const auto isWord = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'';
    };
    std::vector<bool> fresh{true};
    bool inWord = false;
    bool previous = false;
    bool sentenceStart = true;
    bool previousEndsSentence = false;
    for (const char c : text) {
        if (isWord(c) && !inWord) {
            inWord = true;
            if (previousEndsSentence) {
                previousEndsSentence = false;
                sentenceStart = true;
                previous = false;
            }
        } else if (!isWord(c) && inWord) {
            if (previous)
                sentenceStart = false;
            previous = c != ' ' && c != '.' && c != '?' && c != '!' ? false : true;
            previousEndsSentence = c == '.' || c == '?' || c == '!';
            inWord = false;
        }
        fresh.push_back(!inWord && !previous && sentenceStart && !previousEndsSentence);
    }
    return fresh;
}

TEST(LastCut, FindsOnlyAndEveryPlaceWhereLearningStartsAfresh) {
    std::mt19937 rng(23);
    for (int round = 0; round < 300; ++round) {
        const std::string text = RandomText(rng);
        const std::vector<bool> fresh = FreshPlaces(text);
        for (std::size_t end = 0; end <= text.size(); ++end) {
            const std::size_t cut = LastCut(std::string_view(text).substr(0, end));
            ASSERT_LE(cut, end);
            ASSERT_TRUE(fresh[cut]) << "cut at " << cut << " of " << text;
            // None missed: the cut is in the same run of fresh places as the end.
            for (std::size_t i = cut; fresh[end] && i <= end; ++i)
                ASSERT_TRUE(fresh[i]) << "end " << end << ", cut " << cut << " of " << text;
            // Begun anywhere, only a cut the text itself shows counts.
            const std::size_t from = rng() % (end + 1);
            const std::size_t seen =
                LastCut(std::string_view(text).substr(from, end - from), false);
            ASSERT_TRUE(seen == 0 || fresh[from + seen])
                << "from " << from << " to " << end << ": " << seen << " of " << text;
        }
    }
}

TEST(LastCut, Cases) {
    struct Case {
        std::string_view text;
        std::size_t cut;
        std::size_t cutSeen; // without the start being one
    };
    const Case cases[] = {
        {"", 0, 0},
        {"one two three", 0, 0},
        {"Yes, no", 4, 0},            // the first word, ended by a breaking separator
        {"Yes, no, maybe", 8, 0},     // and so on, while no two words are linked
        {"Yes no, maybe", 0, 0},      // "Yes" and "no" are linked
        {"Done. Next, more", 11, 11}, // after a sentence end the text shows it
        {"Done.  \n Next,\t more", 14, 14},
        {"Done . Next, more", 0, 0}, // the sentence end after a space counts for nothing
        {"Done. Next more, most", 0, 0},
        {"Done. Next, more, most. And", 17, 17},
        {"ab12cd", 3, 0}, // digits break
        {"word,", 5, 0},
        {"word", 0, 0}, // the text may go on inside the word
        {",,, ", 4, 0}, // no word yet
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LastCut(c.text), c.cut) << c.text;
        EXPECT_EQ(LastCut(c.text, false), c.cutSeen) << c.text;
    }
}

// Texts learned by CParallelLearner in every way of cutting them give exactly what one
// learner gives.
struct Way {
    unsigned jobs;
    std::size_t pieceBytes;    // 1: a piece at every place to cut
    std::size_t feedBytes;     // the size of what is fed at a time; 0: at random
    std::size_t announced = 0; // the size ExpectBytes is told; 0: the text's
    bool inPlace = false;      // each text handed over whole by FeedInPlace
};

void LearnInParallel(const std::vector<std::string>& texts, const Way& way, std::mt19937& rng,
                     Tables& t) {
    CParallelLearner learner(t.first, t.mid, t.last, {way.jobs, way.pieceBytes});
    for (const std::string& text : texts) {
        learner.ExpectBytes(way.announced ? way.announced : text.size());
        if (way.inPlace) {
            learner.FeedInPlace(text);
        } else {
            for (std::size_t from = 0; from < text.size();) {
                const std::size_t size = way.feedBytes ? way.feedBytes : 1 + rng() % 64;
                learner.Feed(std::string_view(text).substr(from, size));
                from += size;
            }
        }
        learner.Finish();
    }
    learner.Wait();
}

void ExpectSameAsOneLearner(const std::vector<std::string>& texts, const std::string& memory,
                            const Way& way, std::mt19937& rng) {
    Tables one;
    Tables parallel;
    LearnText(memory, one.first, one.mid, one.last);
    LearnText(memory, parallel.first, parallel.mid, parallel.last);
    // Empty tables that were given room still take the assembly, which lays them out anew.
    if (memory.empty())
        for (CWordTable* table : {&parallel.first, &parallel.mid, &parallel.last})
            table->Expect(300, 1000, 2000);
    for (const std::string& text : texts)
        LearnText(text, one.first, one.mid, one.last);
    LearnInParallel(texts, way, rng, parallel);
    const std::string difference = test::DescribeDifference(Dump(one), Dump(parallel));
    ASSERT_EQ(difference, "") << "jobs " << way.jobs << ", pieces of " << way.pieceBytes << ", fed "
                              << (way.inPlace ? "in place" : std::to_string(way.feedBytes)) << ": "
                              << texts.front();
}

TEST(ParallelLearner, RandomTextsInAnyPiecesLearnWhatOneLearnerLearns) {
    std::mt19937 rng(29);
    for (int round = 0; round < 150; ++round) {
        // Several texts, so that the end of one and the start of the next share a piece.
        std::vector<std::string> texts(1 + rng() % 3);
        for (std::string& text : texts)
            text = RandomText(rng) + RandomText(rng);
        const std::string memory = round % 2 ? RandomText(rng) : std::string();
        const Way way{2 + static_cast<unsigned>(rng() % 15), 1 + rng() % 200,
                      rng() % 3 == 0 ? std::size_t{1} : std::size_t{0}, 0, rng() % 4 == 0};
        ExpectSameAsOneLearner(texts, memory, way, rng);
        // Every place to cut a piece.
        ExpectSameAsOneLearner(texts, memory, {4, 1, 0}, rng);
    }
}

// Texts built to have pieces at their awkward places.
TEST(ParallelLearner, AwkwardPiecesLearnWhatOneLearnerLearns) {
    std::string oneWordPieces; // each word ends a sentence's first word: a piece of its own
    std::string longSentence;  // a sentence of 1,000 words between pieces
    std::string noSentenceEnd; // no place to cut at all
    std::string separatorRuns; // pieces cut inside runs of separators
    for (int i = 0; i < 1000; ++i) {
        const std::string word =
            "w" + std::string(static_cast<std::size_t>(1 + i % 7), static_cast<char>('a' + i % 26));
        oneWordPieces += word + (i % 50 ? ", " : ". ");
        longSentence += (i == 0 ? "Start. First, " : " ") + word;
        noSentenceEnd += word + (i % 3 ? " " : ", ");
        separatorRuns += word + (i % 2 ? ". W, \t\r\n  ,,; " : " ");
    }
    longSentence += ". End, again";
    std::mt19937 rng(31);
    for (const std::string* text :
         {&oneWordPieces, &longSentence, &noSentenceEnd, &separatorRuns}) {
        for (const Way& way : {Way{2, 1, 1}, Way{3, 1, 0}, Way{16, 7, 5}, Way{8, 64, 1000},
                               Way{5, 1 << 20, 0}, Way{3, 1, 0, 0, true}, Way{8, 64, 0, 0, true}}) {
            ExpectSameAsOneLearner({*text}, "", way, rng);
            ExpectSameAsOneLearner({*text, *text}, "The cat sat. The dog ran", way, rng);
        }
    }
}

// A large text in the pieces a file is read in, with the default piece sizes.
TEST(ParallelLearner, LargeTextLearnsWhatOneLearnerLearns) {
    std::mt19937 rng(37);
    std::string text;
    while (text.size() < (std::size_t{3} << 20))
        text += RandomText(rng);
    // Pieces sized from the jobs and the size announced: a small text stays on one thread,
    // a large one is cut.
    for (const unsigned jobs : {1u, 2u, 8u, 16u}) {
        ExpectSameAsOneLearner({text}, "", {jobs, 0, std::size_t{1} << 17}, rng);
        ExpectSameAsOneLearner({text}, "", {jobs, 0, std::size_t{1} << 17, std::size_t{40} << 20},
                               rng);
        // Announced smaller than it is: the text outgrows the block it is copied into.
        ExpectSameAsOneLearner({text}, "", {jobs, 0, std::size_t{1} << 17, std::size_t{5} << 19},
                               rng);
        // Learned where it is, in pieces cut even, and so when a text in place follows one
        // that left a piece open.
        ExpectSameAsOneLearner({text}, "", {jobs, 0, 0, 0, true}, rng);
        ExpectSameAsOneLearner({text, text}, "", {jobs, 0, 0, 0, true}, rng);
    }
}

} // namespace
} // namespace parrotix
