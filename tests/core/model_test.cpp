// The learner, the memory-file reader and the writer against the plain reference model, on
// random texts and random token streams: learning on top of a loaded memory (entries that
// differ only in case, followers loaded twice), and tokens that cross the reader's chunks.
#include "learner.h"
#include "memory_format.h"
#include "random_text.h"
#include "reference_model.h"
#include "short_reads.h"
#include "tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace parrotix {
namespace {

using test::DescribeDifference;
using test::Dump;
using test::ModelTables;
using test::RandomText;
using test::Tables;

template <class T> const T& Pick(const std::vector<T>& from, std::mt19937& rng) {
    return from[rng() % from.size()];
}

// Few words in several cases, so that lookups find what is there far more often than not.
const std::vector<std::string> kWords = {"the", "The", "THE", "cat",  "Cat", "sat", "dog",
                                         "ran", "a",   "A",   "it's", "I",   "i"};

std::string WordsText(std::mt19937& rng) {
    static const std::vector<std::string> gaps = {" ",  " ",    " ",  " ",    ". ", "? ",
                                                  "! ", ", ",   "\n", "\t",   ".",  " . ",
                                                  "-",  "\r\n", "9",  "\xe9", "!!"};
    std::string text;
    for (int i = static_cast<int>(rng() % 60); i > 0; --i)
        text += Pick(kWords, rng) + Pick(gaps, rng);
    if (rng() % 2)
        text += Pick(kWords, rng);
    return text;
}

std::string AnyText(std::mt19937& rng) {
    return rng() % 2 ? WordsText(rng) : RandomText(rng);
}

// A memory file's tokens: the learnable words above, headers, follower-list markers, escaped
// words, bytes no text makes, and now and then a token longer than the reader's chunk.
std::string Token(std::mt19937& rng) {
    static const std::vector<std::string> others = {
        "FIRSTWORDS", "MIDWORDS", "LASTWORDS",  "---",     "---",
        "-",          "-x",       "\\",         "\\\\",    "\\-a",
        "\\MIDWORDS", "\\\\x",    "firstwords", "w\xe9rd", std::string("n\0l", 3),
        "\x7f"};
    switch (rng() % 8) {
    case 0:
    case 1:
        return Pick(others, rng);
    case 2:
        if (rng() % 64 == 0)
            return std::string(1 + rng() % 70000, static_cast<char>('a' + rng() % 26));
        [[fallthrough]];
    default:
        return Pick(kWords, rng);
    }
}

std::string TokenStream(std::mt19937& rng, std::size_t atLeast) {
    static const std::string spaces = " \t\n\r\v\f";
    std::string file =
        rng() % 10 ? Pick(std::vector<std::string>{"FIRSTWORDS", "MIDWORDS", "LASTWORDS"}, rng)
                   : Token(rng);
    while (file.size() < atLeast) {
        for (int i = 1 + static_cast<int>(rng() % 3); i > 0; --i)
            file += spaces[rng() % spaces.size()];
        file += Token(rng);
    }
    if (rng() % 2)
        file += '\n';
    return file;
}

TEST(AgainstTheModel, LearningRandomTexts) {
    std::mt19937 rng(5);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Tables learned;
        ModelTables model;
        for (int texts = 1 + static_cast<int>(rng() % 3); texts > 0; --texts) {
            const std::string text = AnyText(rng);
            LearnText(text, learned.first, learned.mid, learned.last);
            test::ModelLearn(text, model);
            ASSERT_EQ(DescribeDifference(Dump(model), Dump(learned)), "") << text;
        }
    }
}

TEST(AgainstTheModel, ReadingLearningOnTopAndWriting) {
    std::mt19937 rng(17);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string file = TokenStream(rng, rng() % 600);
        Tables real;
        ModelTables model;
        std::istringstream in(file);
        ASSERT_EQ(ReadMemory(in, real.first, real.mid, real.last), test::ModelRead(file, model))
            << file;
        ASSERT_EQ(DescribeDifference(Dump(model), Dump(real)), "") << file;
        std::string written;
        ASSERT_TRUE(test::WriteToString(real, written));
        ASSERT_EQ(written, test::ModelWrite(model)) << file;

        for (int texts = 1 + static_cast<int>(rng() % 3); texts > 0; --texts) {
            const std::string text = AnyText(rng);
            LearnText(text, real.first, real.mid, real.last);
            test::ModelLearn(text, model);
            ASSERT_EQ(DescribeDifference(Dump(model), Dump(real)), "") << file << "\n|" << text;
        }
        ASSERT_TRUE(test::WriteToString(real, written));
        ASSERT_EQ(written, test::ModelWrite(model)) << file;
    }
}

// Streams of a few hundred KiB: whole 64 KiB chunks, white space in front to move their
// boundaries, and short reads that put a boundary anywhere.
TEST(AgainstTheModel, ReadingTokensAcrossChunks) {
    std::mt19937 rng(23);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string file = TokenStream(rng, (1 + rng() % 4) * 65536);
        if (round % 3 == 1)
            file.insert(0, std::string(rng() % 65536, " \n"[rng() % 2]));
        ModelTables model;
        const MemoryReadResult expected = test::ModelRead(file, model);
        Tables whole;
        std::istringstream in(file);
        ASSERT_EQ(ReadMemory(in, whole.first, whole.mid, whole.last), expected);
        ASSERT_EQ(DescribeDifference(Dump(model), Dump(whole)), "");

        Tables pieces;
        // Every read short, of random sizes.
        test::CShortReadsBuffer buffer(
            file, [&rng] { return std::size_t{1} + rng() % (rng() % 2 ? 20 : 70000); });
        std::istream shortReads(&buffer);
        ASSERT_EQ(ReadMemory(shortReads, pieces.first, pieces.mid, pieces.last), expected);
        ASSERT_EQ(DescribeDifference(Dump(model), Dump(pieces)), "");
    }
}

} // namespace
} // namespace parrotix
