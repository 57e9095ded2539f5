// Hashes of words and the two open-addressing sets of 32-bit ids that the word tables and the
// per-text caches file their ids in.
//
// Why the core has five hash tables of its own rather than one template: each is shaped by
// what it holds, and the benchmark measured each choice.
// - CIdIndex (spellings, here): 4-byte slots, any number of slots grown by half; a key's
//   hash is computed again from its text when it grows. Small, since spellings are many.
// - CHashedIdIndex (entries by folded word, per-text caches, here): 8-byte slots with the
//   whole hash, a power of two, doubled; growing reads no text.
// - CFollowerIndex (follower_index.h): 4-byte slots naming a follower, whose record is the
//   key; the biggest of all, 6 B per follower on the KJV.
// - CWordCache's slots (word_cache.h): 16 bytes with the word's first 8 bytes, so that most
//   lookups never leave the slot.
// - The learner's pair set (learner.cpp): whole 8-byte keys, at most half full, probed once
//   per word of the text.
// Their probing is the same few lines of linear probing; what differs is the slot, and that is
// what each was measured for, so each keeps its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace parrotix::detail {

std::uint32_t HashExact(std::string_view word);
// Equal for spellings that differ only in the case of a-z.
std::uint32_t HashFolded(std::string_view word);
bool EqualFolded(std::string_view left, std::string_view right);

inline std::uint32_t HashPair(std::uint32_t entry, std::uint32_t word) {
    std::uint64_t k = (static_cast<std::uint64_t>(entry) << 32) | word;
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    return static_cast<std::uint32_t>(k);
}
// Words are short: a plain loop beats a call to memcmp.
inline bool EqualExact(std::string_view left, std::string_view right) {
    if (left.size() != right.size())
        return false;
    for (std::size_t i = 0; i < left.size(); ++i)
        if (left[i] != right[i])
            return false;
    return true;
}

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
// followers: 1 B more per follower on the KJV; growing the entries' index had been 14% of
// reading its memory file (perf), now under 4%.
class CHashedIdIndex {
public:
    static constexpr std::uint32_t npos = UINT32_MAX;

    explicit CHashedIdIndex(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
        : m_slots(memory) {}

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
        std::pmr::vector<Slot>(m_slots.get_allocator()).swap(m_slots);
        m_size = 0;
    }
    static constexpr std::size_t kSlotBytes = 8;

private:
    struct Slot {
        std::uint32_t hash;
        std::uint32_t id;
    };
    static_assert(sizeof(Slot) == kSlotBytes);
    void Place(std::uint32_t hash, std::uint32_t id) {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = hash & mask;
        while (m_slots[i].id != npos)
            i = (i + 1) & mask;
        m_slots[i] = Slot{hash, id};
    }
    std::pmr::vector<Slot> m_slots;
    std::size_t m_size = 0;
};

} // namespace parrotix::detail
