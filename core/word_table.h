// Word memory: the three word tables share this type. Each table keeps its entries and each
// entry its followers in insertion order; hash indexes make lookups and positional reads
// constant time while giving exactly the results of a walk from the head.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace parrotix {

// Only a-z change; every other byte, including bytes above 0x7F, is kept.
constexpr char ToUpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string ToUpperAscii(std::string_view s);

namespace detail {

std::uint32_t HashExact(std::string_view s);
// Equal for spellings that differ only in the case of a-z.
std::uint32_t HashFolded(std::string_view s);
bool EqualFolded(std::string_view a, std::string_view b);

inline std::uint32_t HashPair(std::uint32_t entry, std::uint32_t word) {
    std::uint64_t k = (static_cast<std::uint64_t>(entry) << 32) | word;
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    return static_cast<std::uint32_t>(k);
}
// Words are short: a plain loop beats a call to memcmp.
inline bool EqualExact(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Open-addressing set of 32-bit ids, each filed under a 32-bit hash. The caller supplies
// equality, so the same index serves exact and case-folded keys.
class CIdIndex {
public:
    static constexpr std::uint32_t npos = UINT32_MAX;

    template <class Equal> std::uint32_t Find(std::uint32_t hash, Equal&& equal) const {
        if (m_slots.empty())
            return npos;
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            if (slot.id == npos)
                return npos;
            if (slot.hash == hash && equal(slot.id))
                return slot.id;
        }
    }
    // The caller has checked that no equal key is present.
    void Insert(std::uint32_t hash, std::uint32_t id);
    void Clear();

private:
    struct Slot {
        std::uint32_t hash;
        std::uint32_t id;
    };
    void Grow();
    std::vector<Slot> m_slots;
    std::size_t m_size = 0;
};

struct CSpelling {
    std::string text;
    std::uint32_t id;
};

// Every distinct spelling held once; ids are dense and the records never move.
class CSpellingPool {
public:
    std::uint32_t Intern(std::string_view word);
    std::uint32_t Lookup(std::string_view word) const;
    const CSpelling& At(std::uint32_t id) const { return m_words[id]; }
    void Clear();

private:
    std::deque<CSpelling> m_words;
    CIdIndex m_index;
};

// (entry, spelling) -> position of the first follower of that entry with that spelling.
class CFollowerIndex {
public:
    static constexpr std::uint32_t npos = UINT32_MAX;
    std::uint32_t Find(std::uint32_t entry, std::uint32_t word) const;
    // Starts loading the pair's slot into the cache; changes nothing.
    void Prefetch(std::uint32_t entry, std::uint32_t word) const;
    // The position filed for the pair; a new pair's position is for the caller to set.
    std::uint32_t* FindOrInsert(std::uint32_t entry, std::uint32_t word, bool& inserted);
    struct Pair {
        std::uint32_t entry;
        std::uint32_t word;
        std::uint32_t position;
    };
    // Replaces the index with count pairs, which next() gives in order; of equal pairs the
    // first is kept.
    template <class NextPair> void Build(std::size_t count, NextPair&& next) {
        Reset(count);
        const std::size_t mask = m_slots.size() - 1;
        // Each insert misses the cache; the home slots of the next few pairs are asked for
        // early so that the misses overlap.
        constexpr std::size_t kAhead = 16;
        Pair pairs[kAhead];
        std::size_t homes[kAhead];
        auto take = [&](std::size_t r) {
            pairs[r] = next();
            homes[r] = HashPair(pairs[r].entry, pairs[r].word) & mask;
            __builtin_prefetch(&m_slots[homes[r]]);
        };
        for (std::size_t i = 0; i < kAhead && i < count; ++i)
            take(i);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t r = i % kAhead;
            const Pair pair = pairs[r];
            const std::size_t home = homes[r];
            if (i + kAhead < count)
                take(r);
            InsertFirst(pair, home);
        }
    }
    void Clear();

private:
    struct Slot {
        std::uint32_t entry;
        std::uint32_t word; // npos marks an empty slot
        std::uint32_t position;
    };
    // Empties the index and makes room for that many pairs without growing.
    void Reset(std::size_t pairs);
    // Files the pair unless it is there already, probing from slot.
    void InsertFirst(const Pair& pair, std::size_t slot);
    void Grow();
    std::vector<Slot> m_slots;
    std::size_t m_size = 0;
};

} // namespace detail

class CWordTable;

class CFollower {
public:
    std::string GetWord() const { return m_word->text; }
    const std::string& Word() const { return m_word->text; }
    // Null after the last follower of its entry.
    const CFollower* GetNext() const { return this[1].m_word ? this + 1 : nullptr; }

private:
    friend class CWordEntry;
    friend class CWordTable;
    explicit CFollower(const detail::CSpelling* word) : m_word(word) {}
    const detail::CSpelling* m_word; // null only in the end marker after the last follower
};

class CWordEntry {
public:
    // Adding a follower may move this entry's followers: pointers to them from
    // GetFirstFollower or FindFollower are valid until the next AddFollower on this entry.
    void AddFollower(std::string_view word);
    const CFollower* FindFollower(std::string_view word) const;
    std::string FollowerAt(int position) const;
    std::string GetWord() const { return m_word->text; }
    const std::string& Word() const { return m_word->text; }
    const CWordEntry* GetNext() const;
    int GetFollowerCount() const {
        return m_followers.empty() ? 0 : static_cast<int>(m_followers.size() - 1);
    }
    const CFollower* GetFirstFollower() const {
        return m_followers.empty() ? nullptr : m_followers.data();
    }

    CWordEntry(CWordTable* table, std::uint32_t index, const detail::CSpelling* word)
        : m_table(table), m_index(index), m_word(word) {}

private:
    friend class CWordTable;
    CWordTable* m_table;
    std::uint32_t m_index;
    const detail::CSpelling* m_word;
    // The followers in order and, when there is any, one end marker after them.
    std::vector<CFollower> m_followers;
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
    int GetCount() const { return static_cast<int>(m_entries.size()); }
    const CWordEntry* GetHead() const { return m_entries.empty() ? nullptr : &m_entries.front(); }

    // Id-level access for bulk work (learning a text, reading a memory file), which asks about
    // the same few thousand words over and over and caches the answers itself. Entries are
    // 0-based indexes; spellings are ids of exact spellings held by this table.
    static constexpr std::uint32_t npos = UINT32_MAX;
    // The index Find would give, or npos.
    std::uint32_t FindEntryIndex(std::string_view word) const;
    std::uint32_t InternSpelling(std::string_view word) { return m_spellings.Intern(word); }
    // Append; isFirstOfItsKey must be FindEntryIndex(word) == npos for the spelling's word.
    std::uint32_t AppendSpelling(std::uint32_t spelling, bool isFirstOfItsKey);
    // AddFollower without looking, and AddFollower unless FindFollower finds the spelling.
    void AddFollowerSpelling(std::uint32_t entry, std::uint32_t spelling);
    void AddFollowerSpellingIfAbsent(std::uint32_t entry, std::uint32_t spelling);
    // AddFollower for loading many followers: the follower index is left stale until
    // RebuildFollowerIndex, which files all pairs at once instead of growing the index.
    void AddFollowerSpellingsUnindexed(std::uint32_t entry, const std::uint32_t* spellings,
                                       std::size_t count);
    void RebuildFollowerIndex() const;
    // A hint that the pair is about to be looked up.
    void PrefetchFollower(std::uint32_t entry, std::uint32_t spelling) const {
        m_followers.Prefetch(entry, spelling);
    }

private:
    friend class CWordEntry;
    void PushFollower(std::uint32_t entry, std::uint32_t spelling);

    std::deque<CWordEntry> m_entries;
    detail::CSpellingPool m_spellings; // entries' words and followers' words
    detail::CIdIndex m_byFoldedWord;   // first entry for each case-folded spelling
    mutable detail::CFollowerIndex m_followers;
    mutable bool m_followerIndexStale = false;
};

} // namespace parrotix
