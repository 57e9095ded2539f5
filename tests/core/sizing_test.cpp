// Sizing from the input's size is a hint only: learning or reading with the right size, a
// size far off, or none gives the same tables. Hints of a few MB take whole huge-page blocks;
// the text has more distinct words than some of those blocks were sized for.
#include "learner.h"
#include "memory_format.h"
#include "tables.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace parrotix {
namespace {

using test::Tables;

// The memory file says everything about the tables, in their order, and is quick to compare.
std::string Written(const Tables& tables) {
    std::string file;
    EXPECT_TRUE(test::WriteToString(tables, file));
    return file;
}

// About 700 KB of sentences over 40,000 distinct words, some differing only in case. (The
// learner sizes its word cache for a distinct word per 128 bytes, the reader for one per 64.)
std::string ManyWordsText() {
    std::mt19937 rng(3);
    std::vector<std::string> words;
    for (int i = 0; i < 40000; ++i) {
        std::string word;
        for (int n = i; word.empty() || n > 0; n /= 26)
            word += static_cast<char>('a' + n % 26);
        if (i % 7 == 0)
            word[0] = static_cast<char>(word[0] - 'a' + 'A');
        words.push_back(word);
    }
    std::string text;
    while (text.size() < 700000) {
        for (int i = 3 + static_cast<int>(rng() % 12); i > 0; --i)
            text += words[rng() % words.size()] + ' ';
        text += ". ";
    }
    return text;
}

TEST(SizingHints, LearningWithAnySizeLearnsTheSame) {
    const std::string text = ManyWordsText();
    Tables unsized;
    {
        CLearner learner(unsized.first, unsized.mid, unsized.last);
        learner.Feed(text);
        learner.Finish();
    }
    const std::string expected = Written(unsized);
    for (const std::size_t hint : {text.size(), std::size_t{3} << 20, text.size() * 16}) {
        SCOPED_TRACE("hint " + std::to_string(hint));
        Tables sized;
        CLearner learner(sized.first, sized.mid, sized.last);
        learner.ExpectBytes(hint);
        learner.Feed(text);
        learner.Finish();
        EXPECT_TRUE(Written(sized) == expected);
    }
}

TEST(SizingHints, ReadingWithAnySizeReadsTheSame) {
    Tables learned;
    LearnText(ManyWordsText(), learned.first, learned.mid, learned.last);
    const std::string file = Written(learned);
    for (const std::size_t hint : {file.size(), std::size_t{1} << 20, file.size() * 16}) {
        SCOPED_TRACE("hint " + std::to_string(hint));
        Tables read;
        std::istringstream in(file);
        ASSERT_EQ(ReadMemory(in, read.first, read.mid, read.last, hint), MemoryReadResult::Loaded);
        EXPECT_TRUE(Written(read) == file);
        // Learning on top of what was read grows the tables past the room the hint gave.
        LearnText("Zz yy xx. Zz ww vv.", read.first, read.mid, read.last);
        LearnText("Zz yy xx. Zz ww vv.", learned.first, learned.mid, learned.last);
        EXPECT_TRUE(Written(read) == Written(learned));
    }
}

} // namespace
} // namespace parrotix
