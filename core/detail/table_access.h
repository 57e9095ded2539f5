// The id-level operations of a word table, for bulk work (learning a text, reading a memory
// file), which asks about the same few thousand words over and over and caches the answers
// itself: the per-text word cache is the one way in (the parallel learner's assembly, which
// writes whole tables laid out beforehand, has CTableAssembly). Entries are 0-based indexes;
// spellings are ids of exact spellings held by the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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

class CTableAccess {
    friend class CWordCache;
    static constexpr std::uint32_t npos = UINT32_MAX;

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
};

} // namespace parrotix::detail
