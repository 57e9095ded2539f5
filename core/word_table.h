// The word tables: first words, middle words and last words share this type. Each table keeps
// its entries, and each entry its followers, in the order they were added; lookups and
// positional reads take constant time and give exactly what a walk from the head would.
//
// The tables are made by hand rather than from std containers for memory and speed: a
// follower takes 32 B with its share of every index (std::vector per entry and a map took
// 58 B), and learning never walks a list. bench/core_bench measures both
// (held_B_per_follower, learn_text_file).
//
// Thread safety: none. A table and everything it hands out belong to one thread at a time;
// even the const lookups (FindFollower) may file followers in an index on first use.
#pragma once

#include "detail/flat_array.h"
#include "detail/follower_index.h"
#include "detail/hash_index.h"
#include "detail/spelling_pool.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace parrotix {

// Only a-z change; every other byte, including bytes above 0x7F, is kept.
constexpr char ToUpperAscii(char byte) {
    return (byte >= 'a' && byte <= 'z') ? static_cast<char>(byte - 'a' + 'A') : byte;
}
std::string ToUpperAscii(std::string_view text);

// Said once, before any table is made, by a program that has put its whole heap on huge
// pages (parrotix-cli): the tables then take their big blocks from the heap as they come.
void NoteHeapOnHugePages();

// The three tables, in the order the memory file holds them.
enum class TableKind : std::uint8_t { FirstWords = 0, MidWords = 1, LastWords = 2 };
constexpr std::size_t kTableKinds = 3;
constexpr std::size_t Index(TableKind kind) {
    return static_cast<std::size_t>(kind);
}

class CWordTable;
class CWordEntry;

namespace detail {
class CWordCache;

// Opens the id-level operations of CWordTable to the per-text cache, through which the learner
// and the memory-file reader do their bulk work; nothing else can make one.
class CBulkKey {
    friend class CWordCache;
    CBulkKey() = default;
};
} // namespace detail

// One follower. All followers of a table lie in one array in the order they were added; each
// leads to the next of its entry.
class CFollower {
public:
    // The word, copied; and without a copy, valid as long as the table holds it (until its
    // Clear or destruction).
    std::string GetWord() const { return std::string(WordView()); }
    std::string_view WordView() const { return m_word->Text(); }
    // Null after the last follower of its entry.
    const CFollower* GetNext() const { return m_next ? this + m_next : nullptr; }

private:
    friend class CWordEntry;
    friend class CWordTable;
    friend class detail::CFollowerIndex;
    const detail::CSpelling* m_word;
    std::uint32_t m_next;  // how far ahead the next follower of the entry lies; 0 for none
    std::uint32_t m_entry; // the entry's index, which the follower index compares
};

// The data of one entry fits in half a cache line, and two share one.
class alignas(32) CWordEntry {
public:
    // Entries never move: a pointer to one is valid until the table's Clear or destruction.
    // Adding a follower to the table may move its followers: pointers to them from
    // GetFirstFollower, FindFollower or FollowerPointerAt are valid until the next AddFollower
    // on any entry of the table, unless the table reserved room for it, and until the table's
    // ShrinkToFit (which the learner calls at the end of each text).
    void AddFollower(std::string_view word);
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
    // Find of the word of a follower of this table's own entries. What it finds is kept with
    // the follower's spelling (4 B more per spelling): entries are only appended, so the
    // first of a word stays the first. Making up sentences goes from follower to entry word
    // after word; 1,000 statements from the KJV's memory took 0.93 ms instead of 1.1-1.3 ms.
    const CWordEntry* FindFollowerWord(const CFollower& follower) const;
    std::string WordAt(int position) const;
    // The entry at the 1-based position, or null.
    CWordEntry* EntryAt(int position);
    const CWordEntry* EntryAt(int position) const;
    void Clear();
    int GetCount() const { return static_cast<int>(m_count); }
    const CWordEntry* GetHead() const { return m_count ? &m_chunks[0][0] : nullptr; }

    // After it returns, that many more Append and AddFollower calls, bringing at most
    // spellingBytes bytes of spellings the table does not hold, allocate nothing and cannot
    // throw; nor do Find and FindFollower. It may throw std::bad_alloc itself.
    void Reserve(std::size_t entries, std::size_t followers, std::size_t spellingBytes);
    // Sizing for a table that is still empty, from a guess at what is coming: room for the
    // entries and their spellings, and a follower array that faults in a huge
    // page at a time (see CFlatArray::ReserveAligned). A wrong guess costs nothing but
    // growing as usual, and room that cannot be had is no error.
    void Expect(std::size_t entries, std::size_t followers, std::size_t spellingBytes);
    // The bytes of all distinct spellings held, an upper bound for what merging this table
    // into another brings.
    std::size_t SpellingBytes() const { return m_spellings.TextBytes(); }

    // Id-level access for bulk work (learning a text, reading a memory file), which asks about
    // the same few thousand words over and over and caches the answers itself. Entries are
    // 0-based indexes; spellings are ids of exact spellings held by this table.
    static constexpr std::uint32_t npos = UINT32_MAX;
    // The index Find would give, or npos.
    std::uint32_t FindEntryIndex(detail::CBulkKey, std::string_view word) const {
        return FindEntryIndex(word);
    }
    std::uint32_t InternSpelling(detail::CBulkKey, std::string_view word) {
        return m_spellings.Intern(word);
    }
    // REQUIRES: the table holds no such spelling.
    std::uint32_t AddNewSpelling(detail::CBulkKey, std::string_view word) {
        return m_spellings.AddNew(word);
    }
    std::size_t SpellingCount(detail::CBulkKey) const { return m_spellings.Count(); }
    // Append of the spelling's word.
    // REQUIRES: spelling is held.
    std::uint32_t AppendSpelling(detail::CBulkKey, std::uint32_t spelling);
    // AddFollower unless FindFollower finds the spelling.
    // REQUIRES: entry < GetCount(); spelling is held.
    void AddFollowerSpellingIfAbsent(detail::CBulkKey, std::uint32_t entry, std::uint32_t spelling);
    // AddFollower for work that knows the pairs are new to the entry, or loads them as they
    // are: the follower index is not touched until a lookup needs it, which then files all
    // pairs at once instead of growing the index.
    // REQUIRES: entry < GetCount(); every spelling is held.
    void AddFollowerSpellingUnindexed(detail::CBulkKey, std::uint32_t entry,
                                      std::uint32_t spelling);
    void AddFollowerSpellingsUnindexed(detail::CBulkKey, std::uint32_t entry,
                                       const std::uint32_t* spellings, std::size_t count);

    // Gives back the room that growing left unused, and once an eighth of the followers or
    // more came since the last time, puts each entry's followers side by side again.
    void ShrinkToFit();

private:
    friend class CWordEntry;
    // Entries lie in chunks that never move, so that pointers to them stay valid.
    static constexpr std::size_t kChunkBits = 7;
    static constexpr std::size_t kChunk = std::size_t{1} << kChunkBits;
    CWordEntry& Entry(std::size_t index) {
        return m_chunks[index >> kChunkBits][index & (kChunk - 1)];
    }
    const CWordEntry& Entry(std::size_t index) const {
        return m_chunks[index >> kChunkBits][index & (kChunk - 1)];
    }
    void ReserveEntries(std::size_t entries);
    // Makes room for one more follower and files the pair unless it is filed; true if it was
    // not.
    bool FilePair(std::uint32_t entry, std::uint32_t spelling);
    // REQUIRES: room for one more follower.
    void PushFollower(std::uint32_t entry, std::uint32_t spelling);
    std::uint32_t FindEntryIndex(std::string_view word) const;
    std::uint32_t AppendHeldSpelling(std::uint32_t spelling);
    void FileFoldedWords() const;
    // AddFollower of a held spelling, filed in the follower index.
    void AddFollowerSpelling(std::uint32_t entry, std::uint32_t spelling);
    // Files the followers that the follower index lacks.
    void IndexFollowers() const;

    std::vector<std::unique_ptr<CWordEntry[]>> m_chunks;
    std::size_t m_count = 0;
    detail::CSpellingPool m_spellings; // entries' words and followers' words
    // The first entry for each case-folded spelling, of the entries below m_foldedEntries.
    // Appended entries are filed by the next Find: counting and writing never look
    // one up, and filing them was a twentieth of loading the KJV's memory file.
    mutable detail::CHashedIdIndex m_byFoldedWord;
    mutable std::size_t m_foldedEntries = 0;
    detail::CFlatArray<CFollower> m_followers;
    mutable detail::CFollowerIndex m_index;
    // The followers before this position are filed in m_index. A text learned into new
    // entries, and a loaded memory file, never need the index unless something looks a
    // follower up: filing the KJV's took a fifth of learning it.
    mutable std::size_t m_indexedFollowers = 0;
    // Followers learned one by one interleave across entries: a random follower of an entry
    // is then a walk along its list. Generating 1,000 statements from the KJV as learned took
    // 19.5 ms that way, 1.3 ms with each entry's followers side by side.
    std::size_t m_compactFollowers = 0; // followers when they were last put side by side
};

} // namespace parrotix
