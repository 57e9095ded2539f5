// The one way into a word table's insides, for the core's bulk work: the id-level operations
// of the per-text word cache (learning a text, reading a memory file), which asks about the
// same few thousand words over and over and caches the answers itself, and the parallel
// learner's assembly, which writes whole tables laid out beforehand from several threads.
// Entries are 0-based indexes; spellings are ids of exact spellings held by the table.
#pragma once

#include "follower_record.h"
#include "spelling_pool.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace parrotix {
class CWordTable;
} // namespace parrotix

namespace parrotix::detail {

// The three tables, in the order the memory file holds them.
enum class TableKind : std::uint8_t { FirstWords = 0, MidWords = 1, LastWords = 2 };
constexpr std::size_t kTableKinds = 3;
constexpr std::size_t Index(TableKind kind) {
    return static_cast<std::size_t>(kind);
}

// A learned table by spelling ids of its own pool, which threads read without touching the
// table's lists again.
struct CTableOutline {
    std::vector<std::uint32_t> spellingHash;  // HashExact of each spelling, by id
    std::vector<std::uint32_t> entryWord;     // each entry's spelling, in order
    std::vector<std::uint32_t> entryHash;     // HashFolded of each entry's word
    std::vector<std::uint32_t> followerStart; // where each entry's followers begin; one more
    std::vector<std::uint32_t> followerWord;  // each entry's followers' spellings, in order
};

class CTableAccess {
public:
    static constexpr std::uint32_t npos = UINT32_MAX;

    // The word cache's.

    static std::size_t EntryCount(const CWordTable& table);
    static std::size_t SpellingCount(const CWordTable& table);
    // The index Find gives, among the entries that were indexed (IndexEntries): those that
    // came through AppendSpelling since, their appender knows.
    static std::uint32_t FindIndexedEntry(const CWordTable& table, std::string_view word);
    static std::uint32_t InternSpelling(CWordTable& table, std::string_view word);
    // REQUIRES: the table holds no such spelling.
    static std::uint32_t AddNewSpelling(CWordTable& table, std::string_view word);
    // Append of the spelling's word, left for IndexEntries to index.
    // REQUIRES: spelling is held.
    static std::uint32_t AppendSpelling(CWordTable& table, std::uint32_t spelling);
    // Indexes the entries that came through AppendSpelling, for Find.
    static void IndexEntries(CWordTable& table);
    // AddFollower unless FindFollower finds the spelling.
    // REQUIRES: entry < the entry count; spelling is held.
    static void AddFollowerIfAbsent(CWordTable& table, std::uint32_t entry, std::uint32_t spelling);
    // AddFollower for work that knows the pairs are new to the entry, or loads them as they
    // are: the follower index is left alone until something needs it, which then indexes
    // them all at once instead of growing the index pair by pair.
    // REQUIRES: entry < the entry count; every spelling is held.
    static void AddFollowersUnindexed(CWordTable& table, std::uint32_t entry,
                                      const std::uint32_t* spellings, std::size_t count);

    // The assembly's.
    // What the table holds, outlined. May throw std::bad_alloc.
    static void Outline(const CWordTable& table, CTableOutline& outline);
    // The table's spellings alone are kept, for the assembly to copy: its entries and
    // followers are given back.
    static void KeepOnlySpellings(CWordTable& table);
    // The table's spellings by id.
    static const CSpelling* const* Spellings(const CWordTable& table);

    // Room in an empty table for that many followers, which the threads then write, each
    // place once, and the places for that many entries, which PrepareEntries makes room in;
    // the table stays empty until Complete. If this, PrepareEntries or Complete fails, the
    // table is to be cleared. May throw std::bad_alloc.
    static void Prepare(CWordTable& table, std::size_t entries, std::size_t followers);
    // Room for the share of the entries that falls to one of that many threads.
    static void PrepareEntries(CWordTable& table, unsigned thread, unsigned threads);
    // An entry whose followers lie side by side from first.
    // REQUIRES: word is held by a pool that Complete hands over; first + count within the
    // followers prepared.
    static void PutEntry(CWordTable& table, std::uint32_t index, const CSpelling* word,
                         std::uint32_t first, std::uint32_t count);
    // The followers prepared, for the threads to write: each entry's side by side, next 1
    // but 0 for its last.
    static CFollowerRecord* PreparedFollowers(CWordTable& table);
    // The entries and followers written are the table's, with the spellings of the pools,
    // which are left empty; the entries are indexed for Find by their HashFolded. Once every
    // place prepared was written. REQUIRES: no two entries equal but for case.
    static void Complete(CWordTable& table, std::size_t entries, std::size_t followers,
                         std::vector<CSpellingPool>& pools, const std::uint32_t* entryHashes);
};

} // namespace parrotix::detail
