#include "memory_format.h"

#include "parallel/parallel_read.h"

#include "detail/byte_masks.h"
#include "detail/memory_tokens.h"
#include "detail/word_cache.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parrotix {

using detail::TableKind;

namespace {

using detail::HeaderTable;
using detail::IsSpace;
using detail::kSpaces;

constexpr std::size_t kChunk = 1 << 16;
// From this size up a memory file is read on several threads (parallel_read.h). stats on the
// dictionary's memory files, against reading on one thread (median of alternating pairs):
// 0.68-0.75x on the whole one (10.7 MB), 0.8-0.9x on that of its first 16 MB (5.6 MB); below,
// the threads bring nothing: 1.0x at 3.3 MB, 1.1x at 1.9 MB.
constexpr std::size_t kParallelReadBytes = std::size_t{4} << 20;

// The high bit of each of the eight bytes that separates tokens: space, or tab to carriage
// return.
constexpr std::uint64_t SpaceBytes(std::uint64_t eight) {
    return detail::BytesInRange(eight, '\t', '\r') | detail::BytesEqual(eight, ' ');
}
static_assert(detail::AgreesWithBytes(SpaceBytes, [](unsigned c) { return kSpaces[c]; }));

class CReader {
public:
    CReader(CWordTable& first, CWordTable& mid, CWordTable& last)
        : m_cache({&first, &mid, &last}, false), m_midWords(mid) {}
    // Finish is not called here: storing the last followers may need memory, and a
    // destructor that throws while an out-of-memory error unwinds ends the program.
    CReader(const CReader&) = delete;
    CReader& operator=(const CReader&) = delete;

    // The next token; the prefix is its first 8 bytes, zero-padded. False when reading must
    // stop. (Looking tokens up a few tokens late, so that their cache misses overlap, made
    // reading the KJV's memory file 5% slower, not faster: it is not done here.)
    bool Token(std::string_view token, std::uint64_t prefix) {
        m_sawToken = true;
        if (const std::optional<TableKind> header = HeaderTable(token)) {
            m_table = header;
            m_inFollowers = false;
            return true;
        }
        if (!m_table)
            return false;
        if (token.front() == '-') {
            m_inFollowers = !m_inFollowers;
            return true;
        }
        // A lone backslash is never written for an escaped word, so it stays a word.
        if (token.front() == '\\' && token.size() > 1) {
            token.remove_prefix(1);
            prefix = detail::CWordCache::PrefixOf(token);
        }
        const std::uint32_t word = m_cache.Intern(token, prefix);
        if (!m_inFollowers) {
            FlushFollowers();
            m_entryTable = m_table;
            m_entry = m_cache.Append(*m_table, word);
        } else if (m_entryTable) {
            m_followers.push_back(m_cache.Spelling(*m_entryTable, word));
        }
        return true;
    }

    // The follower indexes are built in one go when first needed: generating and counting
    // never need them, and building the KJV's takes a third of reading its memory file.
    void Finish(MemoryReadUse use) {
        FlushFollowers();
        if (use == MemoryReadUse::Lookups)
            m_cache.IndexEntries();
    }

    // A memory file holds a distinct word per 70 bytes or more (the KJV's: 73) and a follower
    // per 8 bytes or more (9); two in three of its entries and nine in ten of its followers
    // are the middle words'. Sized for that, neither the cache nor the middle words grow
    // through a load: growing took 150 of the 1,700 page faults of loading the KJV's.
    void Expect(std::size_t bytes) {
        const std::size_t words = std::min<std::size_t>(bytes / 64, std::size_t{1} << 18);
        m_cache.Reserve(words);
        m_midWords.Expect(words * 2 / 3, bytes / 8, words * 8);
    }
    bool SawToken() const { return m_sawToken; }
    bool SawHeader() const { return m_table.has_value(); }

private:
    // An entry's followers are stored in one go, so its list is allocated once.
    void FlushFollowers() {
        if (m_entryTable)
            m_cache.AddFollowersUnindexed(*m_entryTable, m_entry, m_followers.data(),
                                          m_followers.size());
        m_followers.clear();
    }

    detail::CWordCache m_cache;
    CWordTable& m_midWords;
    std::optional<TableKind> m_table;      // the section being read
    std::optional<TableKind> m_entryTable; // the current entry's, which a header does not change
    std::uint32_t m_entry = 0;
    std::vector<std::uint32_t> m_followers; // read for the current entry, not yet stored
    bool m_inFollowers = false;
    bool m_sawToken = false;
};

} // namespace

MemoryReadResult ReadMemory(std::istream& in, CWordTable& firstWords, CWordTable& midWords,
                            CWordTable& lastWords, std::size_t expectedBytes, MemoryReadUse use) {
    if (expectedBytes >= kParallelReadBytes) {
        // On one core the pieces would only add their own work.
        const ParallelReadPlan plan = DefaultParallelReadPlan();
        if (plan.threads > 1)
            return ReadMemoryInParallel(in, firstWords, midWords, lastWords, expectedBytes, plan,
                                        use);
    }
    CReader reader(firstWords, midWords, lastWords);
    reader.Expect(expectedBytes);
    std::streambuf* buffer = in.rdbuf();
    std::string chunk(kChunk, '\0');
    std::string partial; // a token cut by the chunk's end
    bool stopped = false;
    bool failed = buffer == nullptr;
    while (!stopped && !failed) {
        std::streamsize got = 0;
        try {
            got = buffer->sgetn(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        } catch (...) {
            failed = true;
            break;
        }
        if (got <= 0)
            break;
        const std::string_view data(chunk.data(), static_cast<std::size_t>(got));
        std::size_t i = 0;
        if (!partial.empty()) {
            while (i < data.size() && !IsSpace(data[i]))
                ++i;
            partial.append(data.substr(0, i));
            if (i == data.size())
                continue;
            stopped = !reader.Token(partial, detail::CWordCache::PrefixOf(partial));
            partial.clear();
        }
        while (!stopped) {
            while (i < data.size() && IsSpace(data[i]))
                ++i;
            const std::size_t start = i;
            std::uint64_t prefix = 0;
            bool havePrefix = false;
            if (start + 8 <= data.size()) {
                // Eight bytes at once: most tokens end inside them, and they are its prefix.
                prefix = detail::LoadBytes8(data.data() + start);
                const std::uint64_t ends = SpaceBytes(prefix);
                if (ends) {
                    const auto length = static_cast<std::size_t>(std::countr_zero(ends) / 8);
                    i = start + length;
                    prefix &= (std::uint64_t{1} << (length * 8)) - 1;
                    havePrefix = true;
                } else {
                    i = start + 8;
                }
            }
            while (i < data.size() && !IsSpace(data[i]))
                ++i;
            if (i == data.size()) {
                partial.assign(data.substr(start));
                break;
            }
            const std::string_view token = data.substr(start, i - start);
            stopped = !reader.Token(token, havePrefix || token.size() >= 8
                                               ? prefix
                                               : detail::CWordCache::PrefixOf(token));
        }
    }
    if (!stopped && !failed && !partial.empty())
        reader.Token(partial, detail::CWordCache::PrefixOf(partial));
    reader.Finish(use);
    if (failed || in.bad()) {
        in.setstate(std::ios::badbit);
        return MemoryReadResult::ReadError;
    }
    if (!reader.SawToken())
        return MemoryReadResult::Empty;
    return reader.SawHeader() ? MemoryReadResult::Loaded : MemoryReadResult::NotMemoryFile;
}

} // namespace parrotix
