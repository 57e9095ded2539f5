/*
 * Learns texts into three tables, writes them to a string stream, reads that into empty tables and
 * compares the two sets. The comparison goes through Dump, so the order of entries and followers
 * counts as well as their spelling. Random texts bring odd bytes, the chapter real volume.
 */
#include "fixtures.h"
#include "learner.h"
#include "memory_format.h"
#include "random_text.h"
#include "tables.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace parrotix {
namespace {

using test::Dump;
using test::RandomText;
using test::Tables;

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
        // Any result but ReadError will do, since a random text can have zero words and leave
        // nothing to load.
        ASSERT_NE(ReadMemory(file, loaded.first, loaded.mid, loaded.last),
                  MemoryReadResult::ReadError);
        ExpectSameTables(learned, loaded);
        // The comparison only records failures, so this stops the later rounds from repeating
        // them.
        if (HasFailure())
            return;
    }
}

TEST(RoundTrip, ABookChapterSurvivesWriteAndRead) {
    const std::string text = test::Genesis();
    ASSERT_FALSE(text.empty());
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
