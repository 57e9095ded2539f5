// The memory-file writer on several threads against the writer on one: the same bytes for
// random tables cut into pieces of every size, for the tables that are awkward to cut, and
// the same stop when the sink refuses a block or throws.
#include "memory_format.h"
#include "tables.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace parrotix {
namespace {

using test::Tables;

constexpr MemoryWritePlan kOneThread{1, 0};

// The bytes handed to the sink, and how many blocks.
struct Written {
    bool ok;
    std::string bytes;
    std::size_t blocks = 0;
};

Written Write(const Tables& t, const MemoryWritePlan& plan) {
    Written written{};
    written.ok = WriteMemoryBlocks(
        t.first, t.mid, t.last,
        [&written](std::string_view bytes) {
            written.bytes += bytes;
            ++written.blocks;
            return true;
        },
        plan);
    return written;
}

// Words the writer escapes and words like them, bytes no text makes, and now and then a long
// one.
std::string RandomWord(std::mt19937& rng) {
    static const std::vector<std::string> kWords = {"FIRSTWORDS",
                                                    "MIDWORDS",
                                                    "LASTWORDS",
                                                    "---",
                                                    "-",
                                                    "-x",
                                                    "\\",
                                                    "\\\\",
                                                    "\\-a",
                                                    "the",
                                                    "The",
                                                    "a",
                                                    "firstwords",
                                                    "w\xe9rd",
                                                    "\x7f",
                                                    "longerthaneight",
                                                    std::string("n\0l", 3)};
    if (rng() % 40 == 0)
        return std::string(1 + rng() % 300, static_cast<char>('a' + rng() % 26));
    return kWords[rng() % kWords.size()] + std::string(rng() % 3, 'z');
}

void Fill(std::mt19937& rng, CWordTable& table, std::size_t entries, std::size_t mostFollowers) {
    for (std::size_t i = 0; i < entries; ++i) {
        CWordEntry* entry = table.Append(RandomWord(rng));
        // Now and then one entry that holds most of the table, as "the" does in English.
        const std::size_t followers =
            rng() % 50 == 0 ? mostFollowers * 20 : rng() % (mostFollowers + 1);
        for (std::size_t j = 0; j < followers; ++j)
            entry->AddFollower(RandomWord(rng) + std::to_string(j));
    }
}

void ExpectSameAsOneThread(const Tables& t, const char* what) {
    SCOPED_TRACE(what);
    const Written want = Write(t, kOneThread);
    ASSERT_TRUE(want.ok);
    std::string streamed;
    ASSERT_TRUE(test::WriteToString(t, streamed));
    EXPECT_EQ(streamed, want.bytes);
    for (const std::size_t threads : {2u, 3u, 8u})
        for (const std::size_t pieceLines : {0u, 1u, 2u, 5u, 64u, 100000u}) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", piece lines " +
                         std::to_string(pieceLines));
            const Written got = Write(t, {threads, pieceLines});
            EXPECT_TRUE(got.ok);
            ASSERT_EQ(got.bytes, want.bytes);
        }
}

TEST(ParallelWrite, RandomTablesCutEverywhere) {
    std::mt19937 rng(53);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Tables t;
        Fill(rng, t.first, rng() % 30, 3);
        Fill(rng, t.mid, rng() % 60, 12);
        Fill(rng, t.last, rng() % 30, 0);
        ExpectSameAsOneThread(t, "random");
    }
}

struct AwkwardCase {
    const char* name;
    void (*make)(Tables&);
};

const AwkwardCase kAwkward[] = {
    {"no entries at all", [](Tables&) {}},
    {"only the middle table", [](Tables& t) { t.mid.Append("a")->AddFollower("b"); }},
    {"only the last table", [](Tables& t) { t.last.Append("LASTWORDS"); }},
    {"an entry with no followers between two with many",
     [](Tables& t) {
         for (const char* word : {"x", "y", "z"}) {
             CWordEntry* entry = t.mid.Append(word);
             for (int j = 0; word[0] != 'y' && j < 50; ++j)
                 entry->AddFollower("f" + std::to_string(j));
         }
     }},
    // The one-thread writer hands on 64 KiB at a time, and a block grows past it for one
    // entry: the file crosses both.
    {"text that crosses the one-thread blocks",
     [](Tables& t) {
         for (int i = 0; i < 3000; ++i)
             t.first.Append("word" + std::to_string(i))->AddFollower("-led");
     }},
    {"one entry longer than a block",
     [](Tables& t) {
         CWordEntry* entry = t.mid.Append("\\big");
         for (int j = 0; j < 20000; ++j)
             entry->AddFollower("follower" + std::to_string(j));
     }},
    {"one word longer than a block", [](Tables& t) { t.last.Append(std::string(200000, '-')); }},
};

TEST(ParallelWrite, AwkwardTables) {
    for (const AwkwardCase& c : kAwkward) {
        Tables t;
        c.make(t);
        ExpectSameAsOneThread(t, c.name);
    }
}

// A sink that fails (a full disk) stops the writing: it is not called again, and what it took
// is where the file begins.
TEST(ParallelWrite, ARefusedBlockStopsTheWriting) {
    std::mt19937 rng(59);
    Tables t;
    Fill(rng, t.first, 300, 3);
    Fill(rng, t.mid, 3000, 12);
    Fill(rng, t.last, 300, 0);
    const std::string whole = Write(t, kOneThread).bytes;
    for (const MemoryWritePlan plan : {kOneThread, MemoryWritePlan{4, 16}})
        for (const std::size_t refused : {0u, 1u, 3u}) {
            ASSERT_GT(Write(t, plan).blocks, refused + 1);
            SCOPED_TRACE("threads " + std::to_string(plan.threads) + ", block " +
                         std::to_string(refused));
            std::string taken;
            std::size_t calls = 0;
            const bool ok = WriteMemoryBlocks(
                t.first, t.mid, t.last,
                [&](std::string_view bytes) {
                    if (calls++ == refused)
                        return false;
                    taken += bytes;
                    return true;
                },
                plan);
            EXPECT_FALSE(ok);
            EXPECT_EQ(calls, refused + 1);
            EXPECT_EQ(whole.compare(0, taken.size(), taken), 0);
        }
}

TEST(ParallelWrite, WhatTheSinkThrowsReachesTheCaller) {
    std::mt19937 rng(61);
    Tables t;
    Fill(rng, t.mid, 600, 12);
    for (const std::size_t thrownAt : {0u, 3u}) {
        std::size_t calls = 0;
        EXPECT_THROW(WriteMemoryBlocks(t.first, t.mid, t.last,
                                       [&](std::string_view) {
                                           if (calls++ == thrownAt)
                                               throw std::runtime_error("device gone");
                                           return true;
                                       },
                                       {4, 16}),
                     std::runtime_error);
        EXPECT_EQ(calls, thrownAt + 1);
    }
}

} // namespace
} // namespace parrotix
