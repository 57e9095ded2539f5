// The word tables: first words, middle words and last words share this type. Each table keeps
// its entries, and each entry its followers, in the order they were added, and gives exactly
// what a walk of those lists from their heads would.
//
// What each operation costs:
// - Append, AddFollower: amortised constant time.
// - Find, WordAt, EntryAt, GetNext: constant time; Find walks the entries of a table read only
//   for counting (MemoryReadUse::Counting), which are not indexed.
// - FindFollower: constant time once the table's followers are indexed, which AddFollower
//   keeps them and which IndexFollowers, Reserve and a merge into the table do; a table just
//   learned or read has them unindexed (neither generating nor counting needs them), and then
//   it walks the entry's followers.
// - FollowerAt, FollowerPointerAt: constant time where the entry's followers lie side by side,
//   as every entry's do after reading, after a merge into the table, and after learning a text
//   that brought an eighth or more of the table's followers (see ShrinkToFit); otherwise
//   position - 1 steps along the entry's followers.
//
// The tables are made by hand rather than from std containers for memory and speed: a
// follower takes 32 B with its share of every index (std::vector per entry and a map took
// 58 B), and learning never walks a list. bench/core_bench measures both
// (held_B_per_follower, learn_text_file).
//
// Thread safety: the const members change nothing and allocate nothing, so any number of
// threads may read one table at once while no thread changes it.
#pragma once

#include "detail/flat_array.h"
#include "detail/follower_record.h"
#include "detail/hash_index.h"
#include "detail/spelling_pool.h"
#include "detail/table_access.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace parrotix {

class CWordTable;

// One follower of an entry.
class CFollower {
public:
    // The word, copied; and without a copy, valid as long as the table holds it (until its
    // Clear or destruction).
    std::string GetWord() const { return std::string(WordView()); }
    std::string_view WordView() const { return m_record.word->Text(); }
    // Null after the last follower of its entry.
    const CFollower* GetNext() const { return m_record.next ? this + m_record.next : nullptr; }

private:
    friend class CWordEntry;
    friend class CWordTable;
    friend class detail::CTableAccess;
    detail::CFollowerRecord m_record;
};

// The data of one entry fits in half a cache line, and two share one.
class alignas(32) CWordEntry {
public:
    // Entries never move: a pointer to one is valid until the table's Clear or destruction.
    // Adding a follower to the table may move its followers: pointers to them from
    // GetFirstFollower, FindFollower or FollowerPointerAt are valid until the next AddFollower
    // on any entry of the table, unless the table reserved room for it, and until the table's
    // ShrinkToFit or a merge into it.
    void AddFollower(std::string_view word);
    // The first follower whose word is exactly word, or null.
    const CFollower* FindFollower(std::string_view word) const;
    std::string FollowerAt(int position) const;
    // The follower at the 1-based position, or null.
    const CFollower* FollowerPointerAt(int position) const;
    // The word, copied; and without a copy, valid as long as the table holds it.
    std::string GetWord() const { return std::string(WordView()); }
    std::string_view WordView() const { return m_word->Text(); }
    const CWordEntry* GetNext() const;
    int GetFollowerCount() const { return m_count; }
    const CFollower* GetFirstFollower() const;

    CWordEntry() = default;

private:
    friend class CWordTable;
    friend class detail::CTableAccess;
    CWordTable* m_table = nullptr;
    const detail::CSpelling* m_word = nullptr;
    std::uint32_t m_first = 0; // positions of the first and last follower in the table's array
    std::uint32_t m_last = 0;
    std::uint32_t m_index = 0;
    std::int32_t m_count = 0;
};

class CWordTable {
public:
    CWordTable() = default;
    // Entries point back at their table, so a table stays where it was made.
    CWordTable(const CWordTable&) = delete;
    CWordTable& operator=(const CWordTable&) = delete;

    CWordEntry* Append(std::string_view word);
    // First entry, in insertion order, equal to word without regard to a-z case.
    CWordEntry* Find(std::string_view word);
    const CWordEntry* Find(std::string_view word) const;
    std::string WordAt(int position) const;
    // The entry at the 1-based position, or null.
    CWordEntry* EntryAt(int position);
    const CWordEntry* EntryAt(int position) const;
    void Clear();
    int GetCount() const { return static_cast<int>(m_count); }
    const CWordEntry* GetHead() const { return m_count ? &m_chunks[0][0] : nullptr; }

    // After it returns, that many more Append and AddFollower calls, bringing at most
    // spellingBytes bytes of spellings the table does not hold, allocate nothing and cannot
    // throw; nor does a merge into the table that brings no more. It indexes the followers.
    // It may throw std::bad_alloc itself.
    void Reserve(std::size_t entries, std::size_t followers, std::size_t spellingBytes);
    // Sizing for a table that is still empty, from a guess at what is coming: room for the
    // entries and their spellings, and a follower array that faults in a huge page at a time
    // (see CFlatArray::ReserveAligned). A wrong guess costs nothing but growing as usual, and
    // room that cannot be had is no error.
    void Expect(std::size_t entries, std::size_t followers, std::size_t spellingBytes);
    // The bytes of all distinct spellings held, an upper bound for what merging this table
    // into another brings.
    std::size_t SpellingBytes() const { return m_spellings.TextBytes(); }
    // Indexes the followers, so that FindFollower takes constant time. May throw
    // std::bad_alloc.
    void IndexFollowers();

    // Gives back the room that growing left unused, and once an eighth of the followers or
    // more came since the last time, puts each entry's followers side by side again.
    void ShrinkToFit();
    // Puts each entry's followers side by side where some are not, in place: it allocates
    // nothing. Followers move; the follower index is dropped.
    void CompactFollowers();

private:
    friend class CWordEntry;
    friend class detail::CTableAccess;
    // Entries lie in chunks that never move, so that pointers to them stay valid.
    static constexpr std::size_t kChunkBits = 7;
    static constexpr std::size_t kChunk = std::size_t{1} << kChunkBits;
    static constexpr std::uint32_t npos = UINT32_MAX;
    CWordEntry& Entry(std::size_t index) {
        return m_chunks[index >> kChunkBits][index & (kChunk - 1)];
    }
    const CWordEntry& Entry(std::size_t index) const {
        return m_chunks[index >> kChunkBits][index & (kChunk - 1)];
    }
    void ReserveEntries(std::size_t entries);
    std::uint32_t AppendHeldSpelling(std::uint32_t spelling);
    void IndexEntries();
    // Clear, but for the spellings, which the assembly still copies.
    void ClearAllButSpellings();
    std::uint32_t FindEntryIndex(std::string_view word) const;
    // REQUIRES: room for one more follower.
    void PushFollower(std::uint32_t entry, std::uint32_t spelling);
    // Makes room for one more follower and indexes the pair unless it is indexed; true if it
    // was not. REQUIRES: the followers are indexed.
    bool IndexPair(std::uint32_t entry, std::uint32_t spelling);
    std::uint32_t FindIndexedFollower(std::uint32_t entry, const detail::CSpelling* word) const;
    // Room in the follower index for that many followers in all, at least half again as many
    // slots when it grows.
    void ReserveFollowerIndex(std::size_t followers);
    // A fresh follower index of slotCount slots holding the followers below
    // m_indexedFollowers, with room for positions below followers.
    void RebuildFollowerIndex(std::size_t slotCount, std::size_t followers);
    void IndexFollower(std::uint32_t position);
    // Copied into a new huge-page block when intoNewBlock, else moved in place.
    void PutFollowersSideBySide(bool intoNewBlock);
    bool FollowersIndexed() const { return m_indexedFollowers == m_followers.size(); }

    std::vector<std::unique_ptr<CWordEntry[]>> m_chunks;
    std::size_t m_count = 0;
    detail::CSpellingPool m_spellings; // entries' words and followers' words
    // The first entry for each case-folded spelling, of the entries below m_indexedEntries;
    // Find walks the entries above it, which only bulk work leaves there until its end, and a
    // read for counting for good.
    detail::CHashedIdIndex m_byFoldedWord;
    std::size_t m_indexedEntries = 0;
    detail::CFlatArray<CFollower> m_followers;
    // (entry, spelling) -> the first follower of the pair, for the followers below
    // m_indexedFollowers. A slot holds the follower's position: the follower itself tells its
    // entry and spelling. A text learned into new entries, and a loaded memory file, need no
    // index unless something looks a follower up, which neither learning nor generating does
    // (row "followers added in bulk are not indexed" of detail/README.md).
    detail::CTaggedIds m_followerIndex;
    std::size_t m_indexedFollowers = 0;
    // Followers learned one by one interleave across entries: a random follower of an entry
    // is then a walk along its list, where side by side it is one load (row "each entry's
    // followers put side by side" of detail/README.md).
    std::size_t m_compactFollowers = 0; // followers when they were last put side by side
    bool m_sideBySide = true;           // every entry's followers lie side by side
};

} // namespace parrotix
