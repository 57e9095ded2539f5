#include "learner.h"
#include "memory_format.h"
#include "table_dump.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace parrotix {
namespace {

using test::Dump;
using test::Tables;

std::string RandomText(std::mt19937& rng) {
    static const std::string letters = "aAbBcCxXyYzZ'";
    static const std::string separators = " .?!\t\r\n\v\f,;:-\"()0129\x1a\x7f";
    std::string text;
    const int words = static_cast<int>(rng() % 200);
    for (int i = 0; i < words; ++i) {
        const int length = 1 + static_cast<int>(rng() % 6);
        for (int j = 0; j < length; ++j)
            text += letters[rng() % letters.size()];
        const int gap = 1 + static_cast<int>(rng() % 3);
        for (int j = 0; j < gap; ++j) {
            switch (rng() % 5) {
            case 0:
                text += static_cast<char>(0x80 + rng() % 0x80);
                break;
            case 1:
                text += '\0';
                break;
            default:
                text += separators[rng() % separators.size()];
            }
        }
    }
    return text;
}

void ExpectSameTables(const Tables& a, const Tables& b) {
    EXPECT_EQ(Dump(a.first), Dump(b.first));
    EXPECT_EQ(Dump(a.mid), Dump(b.mid));
    EXPECT_EQ(Dump(a.last), Dump(b.last));
}

TEST(RoundTrip, LearnedRandomTextsSurviveWriteAndRead) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 200; ++round) {
        Tables learned;
        const int texts = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < texts; ++i)
            LearnText(RandomText(rng), learned.first, learned.mid, learned.last);
        std::stringstream file;
        ASSERT_TRUE(WriteMemory(file, learned.first, learned.mid, learned.last));
        Tables loaded;
        ASSERT_NE(ReadMemory(file, loaded.first, loaded.mid, loaded.last),
                  MemoryReadResult::ReadError);
        ExpectSameTables(learned, loaded);
        if (HasFailure())
            return;
    }
}

TEST(RoundTrip, ABookChapterSurvivesWriteAndRead) {
    std::ifstream in(PARROTIX_TEST_DATA "/genesis.txt", std::ios::binary);
    ASSERT_TRUE(in);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    Tables learned;
    LearnText(text, learned.first, learned.mid, learned.last);
    ASSERT_GT(learned.mid.GetCount(), 500);
    std::stringstream file;
    ASSERT_TRUE(WriteMemory(file, learned.first, learned.mid, learned.last));
    Tables loaded;
    ASSERT_EQ(ReadMemory(file, loaded.first, loaded.mid, loaded.last), MemoryReadResult::Loaded);
    ExpectSameTables(learned, loaded);
}

} // namespace
} // namespace parrotix
