// The memory-file writer's blocks against the file as the format describes it, written with
// plain appends: the same bytes for random tables, for tables whose text crosses the blocks
// it hands on, and the stop when the sink refuses a block.
#include "memory_format.h"
#include "tables.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parrotix {
namespace {

using test::Tables;

// The bytes handed to the sink, and how many blocks.
struct Written {
    bool ok;
    std::string bytes;
    std::size_t blocks = 0;
};

Written Write(const Tables& t) {
    Written written{};
    written.ok = WriteMemoryBlocks(t.first, t.mid, t.last, [&written](std::string_view bytes) {
        written.bytes += bytes;
        ++written.blocks;
        return true;
    });
    return written;
}

// Each table's header, then each entry's word, "---", its followers and "---", a line each;
// a header spelling or a word that begins with a backslash or "-" gets a backslash in front.
std::string Formatted(const Tables& t) {
    std::string file;
    const auto putWord = [&file](const std::string& word) {
        if (word == "FIRSTWORDS" || word == "MIDWORDS" || word == "LASTWORDS" ||
            word.front() == '\\' || word.front() == '-')
            file += '\\';
        file += word + '\n';
    };
    const std::pair<const char*, const CWordTable*> sections[] = {
        {"FIRSTWORDS", &t.first}, {"MIDWORDS", &t.mid}, {"LASTWORDS", &t.last}};
    for (const auto& [header, table] : sections) {
        file += std::string(header) + '\n';
        for (const auto& [word, followers] : test::Dump(*table)) {
            putWord(word);
            file += "---\n";
            for (const std::string& follower : followers)
                putWord(follower);
            file += "---\n";
        }
    }
    return file;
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

void ExpectAsFormatted(const Tables& t, const char* what) {
    SCOPED_TRACE(what);
    const Written got = Write(t);
    ASSERT_TRUE(got.ok);
    ASSERT_EQ(got.bytes, Formatted(t));
    std::string streamed;
    ASSERT_TRUE(test::WriteToString(t, streamed));
    EXPECT_EQ(streamed, got.bytes);
}

TEST(MemoryWriter, RandomTables) {
    std::mt19937 rng(53);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Tables t;
        Fill(rng, t.first, rng() % 30, 3);
        Fill(rng, t.mid, rng() % 60, 12);
        Fill(rng, t.last, rng() % 30, 0);
        ExpectAsFormatted(t, "random");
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
    // The writer hands on 64 KiB at a time, and a block grows past it for one entry: the
    // file crosses both.
    {"text that crosses the blocks",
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

TEST(MemoryWriter, AwkwardTables) {
    for (const AwkwardCase& c : kAwkward) {
        Tables t;
        c.make(t);
        ExpectAsFormatted(t, c.name);
    }
}

// A sink that fails (a full disk) stops the writing: it is not called again, and what it took
// is where the file begins.
TEST(MemoryWriter, ARefusedBlockStopsTheWriting) {
    std::mt19937 rng(59);
    Tables t;
    Fill(rng, t.first, 300, 3);
    Fill(rng, t.mid, 3000, 12);
    Fill(rng, t.last, 300, 0);
    const Written whole = Write(t);
    for (const std::size_t refused : {0u, 1u, 3u}) {
        ASSERT_GT(whole.blocks, refused + 1);
        SCOPED_TRACE("block " + std::to_string(refused));
        std::string taken;
        std::size_t calls = 0;
        const bool ok = WriteMemoryBlocks(t.first, t.mid, t.last, [&](std::string_view bytes) {
            if (calls++ == refused)
                return false;
            taken += bytes;
            return true;
        });
        EXPECT_FALSE(ok);
        EXPECT_EQ(calls, refused + 1);
        EXPECT_EQ(whole.bytes.compare(0, taken.size(), taken), 0);
    }
}

} // namespace
} // namespace parrotix
