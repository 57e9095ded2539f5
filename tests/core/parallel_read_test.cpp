// The memory-file reader on a pool of threads against the same reader on the calling thread
// alone (ReadMemory), plan against plan: random and awkward files cut into pieces at every
// place, streams that fail part-way, and streams read in short pieces.
#include "detail/hash_index.h"
#include "memory_format.h"
#include "parallel/parallel_read.h"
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
using test::Tables;

struct Outcome {
    MemoryReadResult result;
    bool bad;
    test::TablesDump tables;
    std::string written;
};

constexpr std::size_t kNever = SIZE_MAX;

// Reads the file into tables that may already hold a memory, one thread (no plan) or in
// parallel.
Outcome Read(const std::string& file, const ParallelReadPlan* plan, std::size_t failAt = kNever,
             std::size_t longestRead = kNever, const std::string& before = "") {
    Tables t;
    if (!before.empty()) {
        EXPECT_EQ(test::ReadFromString(before, t), MemoryReadResult::Loaded);
    }
    test::CShortReadsBuffer buffer(
        file, [longestRead] { return longestRead; }, failAt);
    std::istream in(&buffer);
    Outcome outcome{};
    outcome.result = plan ? ReadMemoryInParallel(in, t.first, t.mid, t.last, file.size(), *plan)
                          : ReadMemory(in, t.first, t.mid, t.last);
    outcome.bad = in.bad();
    outcome.tables = Dump(t);
    EXPECT_TRUE(test::WriteToString(t, outcome.written));
    return outcome;
}

void ExpectSame(const Outcome& want, const Outcome& got) {
    EXPECT_EQ(want.result, got.result);
    EXPECT_EQ(want.bad, got.bad);
    EXPECT_EQ(DescribeDifference(want.tables, got.tables), "");
    EXPECT_EQ(want.written, got.written);
}

// Headers, markers, escaped words and words like them, bytes no text makes, and now and then
// a token longer than a piece.
std::string RandomFile(std::mt19937& rng, std::size_t tokens) {
    static const std::vector<std::string> kTokens = {"FIRSTWORDS",
                                                     "MIDWORDS",
                                                     "LASTWORDS",
                                                     "---",
                                                     "---",
                                                     "---",
                                                     "-",
                                                     "-x",
                                                     "the",
                                                     "The",
                                                     "cat",
                                                     "sat",
                                                     "a",
                                                     "\\",
                                                     "\\\\",
                                                     "\\-a",
                                                     "\\MIDWORDS",
                                                     "\\\\x",
                                                     "firstwords",
                                                     "w\xe9rd",
                                                     "\x7f",
                                                     "longerthaneight",
                                                     "longerthaneighT",
                                                     std::string("n\0l", 3)};
    static const std::string kSpaces = " \t\n\r\v\f";
    std::string file;
    if (rng() % 8)
        file += kTokens[rng() % 3];
    for (std::size_t i = 0; i < tokens; ++i) {
        for (int gap = 1 + static_cast<int>(rng() % 3); gap > 0; --gap)
            file += kSpaces[rng() % kSpaces.size()];
        if (rng() % 50 == 0)
            file += std::string(1 + rng() % 300, static_cast<char>('a' + rng() % 26));
        else
            file += kTokens[rng() % kTokens.size()];
    }
    if (rng() % 2)
        file += '\n';
    return file;
}

TEST(ParallelRead, RandomFilesCutEverywhere) {
    std::mt19937 rng(41);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string file = RandomFile(rng, rng() % 60);
        const std::string before = round % 4 == 3 ? "FIRSTWORDS The --- cat --- MIDWORDS a" : "";
        const Outcome want = Read(file, nullptr, kNever, kNever, before);
        // Pieces of every size up to the file's, so that every white space is a cut somewhere.
        for (std::size_t pieceBytes = 1; pieceBytes <= file.size() + 1; ++pieceBytes) {
            SCOPED_TRACE("pieces of " + std::to_string(pieceBytes) + " bytes");
            // Reading held back to one piece ahead of filing, or to a few, or not at all.
            const std::size_t ahead[] = {0, pieceBytes * 3, ParallelReadPlan{1, 1}.aheadBytes};
            const ParallelReadPlan plan{1 + rng() % 8, pieceBytes, ahead[pieceBytes % 3]};
            ExpectSame(want, Read(file, &plan, kNever, kNever, before));
            if (HasFailure())
                return;
        }
    }
}

TEST(ParallelRead, AwkwardFiles) {
    const std::string longToken(70000, 'q');
    const std::vector<std::string> files = {
        "",
        " \n\t ",
        "hello MIDWORDS a --- b ---",
        "--- MIDWORDS a --- b ---",
        "MIDWORDS",
        "MIDWORDS\n",
        "LASTWORDS x --- ---",
        "FIRSTWORDS a --- --- MIDWORDS --- b ---",     // a follower before the section's entry
        "MIDWORDS a --- b c",                          // no closing marker
        "MIDWORDS \\FIRSTWORDS --- \\--- \\\\ \\ ---", // escaped words and a lone backslash
        "MIDWORDS a --- b --- a --- b ---",            // an entry twice
        "MIDWORDS " + longToken + " --- " + longToken + " ---",
        longToken + " MIDWORDS a --- b ---",
        "FIRSTWORDS" + longToken,
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file.substr(0, 60));
        const Outcome want = Read(file, nullptr);
        for (const std::size_t pieceBytes : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20})
            for (const std::size_t threads : {1u, 2u, 5u})
                for (const std::size_t aheadBytes : {std::size_t{0}, std::size_t{1} << 20}) {
                    const ParallelReadPlan plan{threads, pieceBytes, aheadBytes};
                    ExpectSame(want, Read(file, &plan));
                }
    }
}

// Tables read only for counting are not indexed, and still hold the same and find the same:
// Find walks what is not indexed.
TEST(ParallelRead, ReadForCountingHoldsAndFindsTheSame) {
    std::mt19937 rng(7);
    const auto position = [](const CWordTable& table, const CWordEntry* entry) {
        for (int i = 1; i <= table.GetCount(); ++i)
            if (table.EntryAt(i) == entry)
                return i;
        return 0;
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string file = RandomFile(rng, 40 + rng() % 200);
        for (const bool parallel : {false, true}) {
            SCOPED_TRACE(parallel ? "in parallel" : "on one thread");
            const ParallelReadPlan plan{3, 16};
            Tables read[2];
            const MemoryReadUse uses[2] = {MemoryReadUse::Lookups, MemoryReadUse::Counting};
            for (int i = 0; i < 2; ++i) {
                std::istringstream in(file);
                if (parallel)
                    ReadMemoryInParallel(in, read[i].first, read[i].mid, read[i].last, file.size(),
                                         plan, uses[i]);
                else
                    ReadMemory(in, read[i].first, read[i].mid, read[i].last, 0, uses[i]);
            }
            EXPECT_EQ(DescribeDifference(Dump(read[0]), Dump(read[1])), "");
            for (const auto table : {&Tables::first, &Tables::mid, &Tables::last}) {
                const CWordTable& lookups = read[0].*table;
                const CWordTable& counting = read[1].*table;
                for (int i = 1; i <= lookups.GetCount(); ++i) {
                    const std::string word = lookups.WordAt(i);
                    for (const std::string& asked : {word, detail::ToUpperAscii(word)})
                        EXPECT_EQ(position(lookups, lookups.Find(asked)),
                                  position(counting, counting.Find(asked)))
                            << asked;
                }
                EXPECT_EQ(counting.Find("no-such-word"), nullptr);
            }
        }
    }
}

// A stream that fails leaves what came before the token it cut short, as one thread leaves
// it; one that does not begin with a header is read no further than its first token, and so
// never meets its failure.
TEST(ParallelRead, StreamsThatFailOrReadShort) {
    std::mt19937 rng(7);
    const std::string file = "MIDWORDS " + RandomFile(rng, 60000);
    const std::string notMemory = "hello " + file;
    for (const std::string* bytes : {&file, &notMemory}) {
        for (const std::size_t failAt :
             {std::size_t{0}, std::size_t{5}, std::size_t{65535}, std::size_t{65536},
              std::size_t{65537}, std::size_t{200000}, bytes->size() - 1, kNever}) {
            for (const std::size_t longestRead : {kNever, std::size_t{1000}, std::size_t{7}}) {
                SCOPED_TRACE("failing at " + std::to_string(failAt) + ", reads of at most " +
                             std::to_string(longestRead));
                const Outcome want = Read(*bytes, nullptr, failAt, longestRead);
                for (const std::size_t aheadBytes : {std::size_t{0}, std::size_t{1} << 20}) {
                    const ParallelReadPlan plan{4, 30000, aheadBytes};
                    ExpectSame(want, Read(*bytes, &plan, failAt, longestRead));
                }
            }
        }
    }
}

// The plan comes from the jobs the caller may run, never from the machine's cores: a small
// stream, or one job, is read on the calling thread alone.
TEST(ParallelRead, PlanFollowsTheCallersJobs) {
    const std::size_t small = std::size_t{64} << 10;
    const std::size_t large = std::size_t{64} << 20;
    for (const unsigned jobs : {0u, 1u, 2u, 64u})
        EXPECT_EQ(DefaultParallelReadPlan(small, jobs).threads, 1u) << jobs;
    for (const unsigned jobs : {0u, 1u})
        EXPECT_EQ(DefaultParallelReadPlan(large, jobs).threads, 1u) << jobs;
    EXPECT_EQ(DefaultParallelReadPlan(large, 2).threads, 2u);
    const std::size_t many = DefaultParallelReadPlan(large, 64).threads;
    EXPECT_GT(many, 2u);
    EXPECT_LE(many, 64u);
}

} // namespace
} // namespace parrotix
