// Word memory: the three word tables share this type. Each table keeps its entries and each
// entry its followers in insertion order; hash indexes make lookups and positional reads
// constant time while giving exactly the results of a walk from the head.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

// Asks the kernel to back the whole 2 MiB pages inside the block with huge pages, so that a
// big array faults in once per 2 MiB instead of once per 4 KiB. Measured here it bought
// nothing (9,147 faults learning the dense text with or without it; the KJV's arrays are
// under 2 MiB): it is kept for kernels that do grant the advice.
void AdviseHugePages(void* block, std::size_t bytes);

// A growable array of plain values in one block from realloc. Unlike a vector, a large block
// grows in place or is moved by the kernel without a copy (glibc remaps it), so growing never
// holds the old and the new array at once.
template <class T> class CFlatArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    CFlatArray() = default;
    ~CFlatArray() { std::free(m_data); }
    CFlatArray(const CFlatArray&) = delete;
    CFlatArray& operator=(const CFlatArray&) = delete;

    T* data() { return m_data; }
    const T* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    T& operator[](std::size_t i) { return m_data[i]; }
    const T& operator[](std::size_t i) const { return m_data[i]; }

    // Room for count values in all.
    void Reserve(std::size_t count) {
        if (count <= m_capacity)
            return;
        void* grown = std::realloc(m_data, count * sizeof(T));
        if (!grown)
            throw std::bad_alloc();
        m_data = static_cast<T*>(grown);
        m_capacity = count;
        AdviseHugePages(m_data, count * sizeof(T));
    }
    // An empty array with room for count, at a huge-page boundary when it is that large.
    void ReserveAligned(std::size_t count) {
        constexpr std::size_t kHuge = std::size_t{2} << 20;
        const std::size_t bytes = count * sizeof(T);
        void* block = bytes >= kHuge ? std::aligned_alloc(kHuge, (bytes + kHuge - 1) & ~(kHuge - 1))
                                     : std::malloc(bytes);
        if (!block)
            throw std::bad_alloc();
        Clear();
        m_data = static_cast<T*>(block);
        m_capacity = count;
        AdviseHugePages(m_data, bytes);
    }
    // Room for one more, growing by half.
    void ReserveOne() {
        if (m_size == m_capacity)
            Reserve(m_capacity < 16 ? 16 : m_capacity + m_capacity / 2);
    }
    // REQUIRES: size() < capacity().
    void PushReserved(const T& value) { m_data[m_size++] = value; }
    // REQUIRES: count <= capacity(), and the values below count were written through data().
    void SetSize(std::size_t count) { m_size = count; }
    void Swap(CFlatArray& other) noexcept {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
    }
    void ShrinkToFit() {
        if (m_size == m_capacity)
            return;
        if (m_size == 0) {
            Clear();
            return;
        }
        // Shrinking in place cannot fail; if realloc would rather move, keep the block.
        if (void* shrunk = std::realloc(m_data, m_size * sizeof(T))) {
            m_data = static_cast<T*>(shrunk);
            m_capacity = m_size;
        }
    }
    void Clear() {
        std::free(m_data);
        m_data = nullptr;
        m_size = m_capacity = 0;
    }

private:
    T* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// Open-addressing set of 32-bit ids, each filed under a 32-bit hash. The caller supplies
// equality, so the same index serves exact and case-folded keys, and the hash of an id, for
// growing. A slot is the id alone with 4 bits of its hash beside it while ids fit in 27 bits
// (4 B instead of 8 B with the whole hash: 2 B per follower on the KJV). Any number of slots,
// grown by half, as the follower index.
class CIdIndex {
public:
    static constexpr std::uint32_t npos = UINT32_MAX;

    // denseIds: the ids filed are always 0 to the count less one.
    explicit CIdIndex(bool denseIds = false) : m_denseIds(denseIds) {}

    template <class Equal> std::uint32_t Find(std::uint32_t hash, Equal&& equal) const {
        if (m_slots.empty())
            return npos;
        for (std::size_t i = Home(hash);; i = Next(i)) {
            const std::uint32_t slot = m_slots[i];
            if (slot == npos)
                return npos;
            if (MayMatch(slot, hash) && equal(Id(slot)))
                return Id(slot);
        }
    }
    // The caller has checked that no equal key is present.
    template <class HashOf> void Insert(std::uint32_t hash, std::uint32_t id, HashOf&& hashOf) {
        if (m_tagged && id > kIdMask) {
            m_tagged = false;
            Rehash(m_slots.size(), hashOf, true);
        }
        Reserve(m_size + 1, hashOf);
        Place(hash, id);
        ++m_size;
    }
    // Room for that many ids in all without growing.
    template <class HashOf> void Reserve(std::size_t ids, HashOf&& hashOf) {
        const std::size_t wanted = ids < 12 ? 16 : ids + ids / 3 + 1;
        if (wanted > m_slots.size())
            Rehash(std::max(wanted, m_slots.size() + m_slots.size() / 2), hashOf, m_tagged);
    }
    void Clear() {
        std::vector<std::uint32_t>().swap(m_slots);
        m_size = 0;
        m_tagged = true;
    }

private:
    static constexpr std::uint32_t kIdBits = 27;
    static constexpr std::uint32_t kIdMask = (std::uint32_t{1} << kIdBits) - 1;
    std::uint32_t Id(std::uint32_t slot) const { return m_tagged ? slot & kIdMask : slot; }
    bool MayMatch(std::uint32_t slot, std::uint32_t hash) const {
        return !m_tagged || (slot >> kIdBits) == (hash & 15);
    }
    std::size_t Home(std::uint32_t hash) const {
        return static_cast<std::size_t>((std::uint64_t{hash} * m_slots.size()) >> 32);
    }
    std::size_t Next(std::size_t slot) const { return slot + 1 == m_slots.size() ? 0 : slot + 1; }
    void Place(std::uint32_t hash, std::uint32_t id) {
        std::size_t i = Home(hash);
        while (m_slots[i] != npos)
            i = Next(i);
        m_slots[i] = m_tagged ? id | ((hash & 15) << kIdBits) : id;
    }
    // The old slots may still carry hash bits where the new ones no longer do.
    template <class HashOf> void Rehash(std::size_t count, HashOf&& hashOf, bool oldTagged) {
        std::vector<std::uint32_t> old(count, npos);
        old.swap(m_slots);
        if (m_denseIds) {
            // Keys in the order of their ids lie in the order they were stored: read so, they
            // hit the cache where the order of the slots would miss it.
            for (std::uint32_t id = 0; id < m_size; ++id)
                Place(hashOf(id), id);
            return;
        }
        for (const std::uint32_t slot : old) {
            if (slot == npos)
                continue;
            const std::uint32_t id = oldTagged ? slot & kIdMask : slot;
            Place(hashOf(id), id);
        }
    }
    std::vector<std::uint32_t> m_slots; // npos marks an empty slot
    std::size_t m_size = 0;
    bool m_tagged = true; // while every id fits in kIdBits
    bool m_denseIds;
};

// CIdIndex with each id's whole hash beside it, doubling as it grows: growing reads only the
// slots, where CIdIndex reads every key's text again (a fifth of learning the dense text went
// there). For the per-text caches, and for the table's entries, which are far fewer than its
// followers: 1 B more per follower on the KJV, and a seventh off loading its memory file.
class CHashedIdIndex {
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
    void Insert(std::uint32_t hash, std::uint32_t id) {
        Reserve(m_size + 1);
        Place(hash, id);
        ++m_size;
    }
    // Room for that many ids in all without growing.
    void Reserve(std::size_t ids);
    void Clear() {
        std::vector<Slot>().swap(m_slots);
        m_size = 0;
    }

private:
    struct Slot {
        std::uint32_t hash;
        std::uint32_t id;
    };
    void Place(std::uint32_t hash, std::uint32_t id) {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = hash & mask;
        while (m_slots[i].id != npos)
            i = (i + 1) & mask;
        m_slots[i] = Slot{hash, id};
    }
    std::vector<Slot> m_slots;
    std::size_t m_size = 0;
};

// One distinct spelling: its length, its bytes right after it.
class CSpelling {
public:
    std::string_view Text() const { return {reinterpret_cast<const char*>(this + 1), m_length}; }

private:
    friend class CSpellingPool;
    explicit CSpelling(std::uint32_t length) : m_length(length) {}
    std::uint32_t m_length;
};

// What the follower index hashes a spelling by: its record's place, which never changes.
inline std::uint32_t SpellingKey(const CSpelling* word) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(word) >> 2);
}

// Every distinct spelling held once; ids are dense and the records never move. The records
// lie packed in blocks: 12 B for a short word instead of 40 B for a string and its id.
class CSpellingPool {
public:
    std::uint32_t Intern(std::string_view word);
    std::uint32_t Lookup(std::string_view word) const;
    const CSpelling& At(std::uint32_t id) const { return *m_byId[id]; }
    // Room for count more spellings of bytes bytes in all.
    void Reserve(std::size_t count, std::size_t bytes);
    // The bytes of all spellings held.
    std::size_t TextBytes() const { return m_textBytes; }
    void ShrinkToFit() { m_byId.ShrinkToFit(); }
    void Clear();

private:
    auto HashOfId() const {
        return [this](std::uint32_t id) { return HashExact(m_byId[id]->Text()); };
    }
    static std::size_t RecordSize(std::size_t length) {
        return (sizeof(CSpelling) + length + 3) & ~std::size_t{3};
    }
    void NewBlock(std::size_t bytes);

    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_free = nullptr;
    std::size_t m_left = 0;
    std::size_t m_textBytes = 0;
    CFlatArray<const CSpelling*> m_byId;
    CIdIndex m_index{true};
};

class CFollowerIndex;

} // namespace detail

class CWordTable;

// One follower. All followers of a table lie in one array in the order they were added; each
// leads to the next of its entry.
class CFollower {
public:
    std::string GetWord() const { return std::string(Word()); }
    std::string_view Word() const { return m_word->Text(); }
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

namespace detail {

// (entry, spelling) -> the first follower of that entry with that spelling. A slot holds
// the follower's position (4 B instead of the 12 B of a whole key): the follower itself
// tells its entry and spelling. While positions fit in 27 bits, 4 bits of the pair's hash
// ride along, so that 15 of 16 slots of other pairs are passed over without loading their
// follower. Any number of slots, not a power of two, grown by half: on the KJV that is 6 B
// per follower instead of 9.
class CFollowerIndex {
public:
    static constexpr std::uint32_t npos = UINT32_MAX;
    std::uint32_t Find(const CFollower* followers, std::uint32_t entry,
                       const CSpelling* word) const;
    // Files the follower at position for the pair unless the pair is filed; true if it was
    // not. Needs room for one more (Reserve).
    bool FileIfAbsent(const CFollower* followers, std::uint32_t entry, const CSpelling* word,
                      std::uint32_t position);
    // Room for that many pairs in all, the count followers filed so far included; grown by
    // half at least when it grows.
    void Reserve(const CFollower* followers, std::size_t count, std::size_t pairs);
    // Replaces the index with the pairs of the count followers, of equal pairs the first.
    void Build(const CFollower* followers, std::size_t count) {
        BuildInSlots(followers, count, SlotsFor(count));
    }
    // Gives back slots when fewer than two thirds hold the count followers, keeping room for a
    // seventh more: a grown index is half full, and 1 B per follower on the KJV is left.
    void ShrinkToFit(const CFollower* followers, std::size_t count) {
        if (count * 3 < m_slots.size() * 2)
            Refile(followers, count);
    }
    // Build with the room ShrinkToFit leaves.
    void Refile(const CFollower* followers, std::size_t count) {
        BuildInSlots(followers, count, std::max<std::size_t>(16, count + count * 3 / 7 + 1));
    }
    // Files the follower at position unless its pair is filed. Needs room for one more.
    void File(const CFollower* followers, std::uint32_t position);
    void Clear();

private:
    static constexpr std::uint32_t kPositionBits = 27;
    static constexpr std::uint32_t kPositionMask = (std::uint32_t{1} << kPositionBits) - 1;
    std::uint32_t Position(std::uint32_t slot) const {
        return m_tagged ? slot & kPositionMask : slot;
    }
    // The slot's value for a follower of the pair with that hash.
    std::uint32_t Slot(std::uint32_t position, std::uint32_t hash) const {
        return m_tagged ? position | ((hash & 15) << kPositionBits) : position;
    }
    // False when the slot cannot hold a follower of the pair with that hash.
    bool MayMatch(std::uint32_t slot, std::uint32_t hash) const {
        return !m_tagged || (slot >> kPositionBits) == (hash & 15);
    }
    // Growing files the followers again in their order: they are read one after the other,
    // where walking the old slots would miss the cache on nearly every follower.
    void BuildInSlots(const CFollower* followers, std::size_t count, std::size_t size);
    // Slots are at most four fifths full: the hash bits keep the probes cheap.
    static std::size_t SlotsFor(std::size_t pairs) {
        return pairs < 12 ? 16 : pairs + pairs / 4 + 1;
    }
    std::size_t Home(std::uint32_t hash) const {
        return static_cast<std::size_t>((std::uint64_t{hash} * m_slots.size()) >> 32);
    }
    std::size_t Next(std::size_t slot) const { return slot + 1 == m_slots.size() ? 0 : slot + 1; }
    std::vector<std::uint32_t> m_slots; // npos marks an empty slot
    bool m_tagged = true;               // while every position fits in kPositionBits
};

} // namespace detail

// The data of one entry fits in half a cache line, and two share one.
class alignas(32) CWordEntry {
public:
    // Adding a follower to the table may move its followers: pointers to them from
    // GetFirstFollower or FindFollower are valid until the next AddFollower on any entry of the
    // table, unless the table reserved room for it, and until the table's ShrinkToFit (which
    // the learner calls at the end of each text).
    void AddFollower(std::string_view word);
    const CFollower* FindFollower(std::string_view word) const;
    std::string FollowerAt(int position) const;
    // The follower at the 1-based position, or null.
    const CFollower* FollowerPointerAt(int position) const;
    std::string GetWord() const { return std::string(Word()); }
    std::string_view Word() const { return m_word->Text(); }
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
    // The bytes of all distinct spellings held, an upper bound for what merging this table
    // into another brings.
    std::size_t SpellingBytes() const { return m_spellings.TextBytes(); }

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
    // AddFollower for bulk work that knows the pairs are new to the entry, or loads them as
    // they are: the follower index is not touched until a lookup needs it (IndexFollowers),
    // which files all pairs at once instead of growing the index.
    void AddFollowerSpellingUnindexed(std::uint32_t entry, std::uint32_t spelling);
    void AddFollowerSpellingsUnindexed(std::uint32_t entry, const std::uint32_t* spellings,
                                       std::size_t count);
    // Files the followers that the follower index lacks.
    void IndexFollowers() const;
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

    std::vector<std::unique_ptr<CWordEntry[]>> m_chunks;
    std::size_t m_count = 0;
    detail::CSpellingPool m_spellings;     // entries' words and followers' words
    detail::CHashedIdIndex m_byFoldedWord; // first entry for each case-folded spelling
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
