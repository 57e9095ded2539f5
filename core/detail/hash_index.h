// Words' hashes and their case folding, and the one open-addressing index that every hash
// table of the core is made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace parrotix::detail {

// Only a-z change; every other byte, including bytes above 0x7F, is kept.
constexpr char ToUpperAscii(char byte) {
    return (byte >= 'a' && byte <= 'z') ? static_cast<char>(byte - 'a' + 'A') : byte;
}
std::string ToUpperAscii(std::string_view text);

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

// Linear probing over slots of one type, kFree marking a free slot. The slot is the
// parameter because it is what each user was measured for: an id alone with a few hash bits
// (spellings, followers: 4 B, a third of what a key with its hash takes), an id with its whole
// hash (entries, the per-text caches' keys: growing reads no text), the first bytes of a word
// (the per-text word cache: most lookups never leave the slot), a whole key (the learner's
// pairs). Any number of slots, a hash's home the high bits of hash times the slot count, so
// that the 4-byte indexes grow by half and stay small; or, with kPowerOfTwo, a power of two
// of slots and the hash's low bits, for the indexes that double as they grow.
template <class Slot, Slot kFree, bool kPowerOfTwo = false> class COpenIndex {
public:
    explicit COpenIndex(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
        : m_slots(memory) {}

    std::size_t SlotCount() const { return m_slots.size(); }
    // The first slot from the hash's home on that match takes, or null at the first free slot.
    template <class Match> const Slot* Find(std::uint32_t hash, Match&& match) const {
        if (m_slots.empty())
            return nullptr;
        for (std::size_t i = Home(hash);; i = Next(i)) {
            const Slot& slot = m_slots[i];
            if (slot == kFree)
                return nullptr;
            if (match(slot))
                return &slot;
        }
    }
    // Find's slot, or else the free slot where the search ended, for the caller to fill.
    // REQUIRES: a free slot.
    template <class Match> Slot& FindOrFree(std::uint32_t hash, Match&& match) {
        for (std::size_t i = Home(hash);; i = Next(i)) {
            Slot& slot = m_slots[i];
            if (slot == kFree || match(slot))
                return slot;
        }
    }
    // REQUIRES: a free slot.
    void Put(std::uint32_t hash, const Slot& value) {
        FindOrFree(hash, [](const Slot&) { return false; }) = value;
    }
    // The home of the hash is asked for early, so that the miss overlaps other work.
    void Prefetch(std::uint32_t hash) const {
        if (!m_slots.empty())
            __builtin_prefetch(&m_slots[Home(hash)]);
    }
    // count free slots in place of the old ones.
    void Reset(std::size_t count) {
        std::pmr::vector<Slot>(count, kFree, m_slots.get_allocator()).swap(m_slots);
        m_mask = count - 1;
    }
    // count slots holding what the old ones held; hashOf gives each slot's hash.
    template <class HashOf> void Regrow(std::size_t count, HashOf&& hashOf) {
        std::pmr::vector<Slot> old(count, kFree, m_slots.get_allocator());
        old.swap(m_slots);
        m_mask = count - 1;
        for (const Slot& slot : old)
            if (!(slot == kFree))
                Put(hashOf(slot), slot);
    }
    void Clear() {
        std::pmr::vector<Slot>(m_slots.get_allocator()).swap(m_slots);
        m_mask = 0;
    }

private:
    std::size_t Home(std::uint32_t hash) const {
        if constexpr (kPowerOfTwo)
            return hash & m_mask;
        return static_cast<std::size_t>((std::uint64_t{hash} * m_slots.size()) >> 32);
    }
    std::size_t Next(std::size_t slot) const {
        if constexpr (kPowerOfTwo)
            return (slot + 1) & m_mask;
        return slot + 1 == m_slots.size() ? 0 : slot + 1;
    }

    std::pmr::vector<Slot> m_slots;
    std::size_t m_mask = 0; // the slot count less one, when it is a power of two
};

// Ids in 4-byte slots. While every id fits in 27 bits, 4 bits of its hash ride along, so that
// 15 of 16 slots of other keys are passed over without loading their key (spellings and
// followers, at half the bytes of a slot with the whole hash). The owner
// keeps the keys, says which id a key is (equal) and puts the ids back in when the slots
// change (Reset), in the order of their ids: read so, the keys hit the cache.
class CTaggedIds {
public:
    static constexpr std::uint32_t npos = UINT32_MAX;

    template <class Equal> std::uint32_t Find(std::uint32_t hash, Equal&& equal) const {
        const std::uint32_t* slot =
            m_slots.Find(hash, [&](std::uint32_t s) { return MayMatch(s, hash) && equal(Id(s)); });
        return slot ? Id(*slot) : npos;
    }
    // Adds the id unless equal finds one; true if it did.
    // REQUIRES: a free slot, and id < the ids of the last Reset.
    template <class Equal>
    bool InsertIfAbsent(std::uint32_t hash, std::uint32_t id, Equal&& equal) {
        std::uint32_t& slot = m_slots.FindOrFree(
            hash, [&](std::uint32_t s) { return MayMatch(s, hash) && equal(Id(s)); });
        if (slot != npos)
            return false;
        slot = m_tagged ? id | ((hash & 15) << kIdBits) : id;
        return true;
    }
    // REQUIRES: as InsertIfAbsent, and no equal key is held.
    void Insert(std::uint32_t hash, std::uint32_t id) {
        m_slots.Put(hash, m_tagged ? id | ((hash & 15) << kIdBits) : id);
    }
    void Prefetch(std::uint32_t hash) const { m_slots.Prefetch(hash); }
    std::size_t SlotCount() const { return m_slots.SlotCount(); }
    // Whether slotCount slots for the ids below that many need a Reset first.
    bool NeedsReset(std::size_t slotCount, std::size_t ids) const {
        return slotCount > m_slots.SlotCount() || (m_tagged && ids > std::size_t{kIdMask} + 1);
    }
    // slotCount free slots for the ids below that many, which the caller then inserts.
    void Reset(std::size_t slotCount, std::size_t ids) {
        m_tagged = ids <= std::size_t{kIdMask} + 1;
        m_slots.Reset(slotCount);
    }
    void Clear() {
        m_slots.Clear();
        m_tagged = true;
    }

private:
    static constexpr std::uint32_t kIdBits = 27;
    static constexpr std::uint32_t kIdMask = (std::uint32_t{1} << kIdBits) - 1;
    std::uint32_t Id(std::uint32_t slot) const { return m_tagged ? slot & kIdMask : slot; }
    bool MayMatch(std::uint32_t slot, std::uint32_t hash) const {
        return !m_tagged || (slot >> kIdBits) == (hash & 15);
    }

    COpenIndex<std::uint32_t, npos> m_slots;
    bool m_tagged = true;
};

struct HashedId {
    std::uint32_t hash;
    std::uint32_t id;
    bool operator==(const HashedId&) const = default;
};

// Ids with their whole hash beside them, in a power of two of slots, at most three quarters
// full, doubled as they grow: growing reads only the slots, where CTaggedIds reads every
// key again. For the table's entries, far fewer than its followers, whose growing otherwise
// weighed on reading a memory file, and for the per-text caches.
class CHashedIdIndex {
public:
    static constexpr std::uint32_t npos = UINT32_MAX;
    static constexpr std::size_t kSlotBytes = sizeof(HashedId);

    explicit CHashedIdIndex(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
        : m_slots(memory) {}

    template <class Equal> std::uint32_t Find(std::uint32_t hash, Equal&& equal) const {
        const HashedId* slot =
            m_slots.Find(hash, [&](const HashedId& s) { return s.hash == hash && equal(s.id); });
        return slot ? slot->id : npos;
    }
    // REQUIRES: no equal key is held.
    void Insert(std::uint32_t hash, std::uint32_t id) {
        Reserve(m_size + 1);
        m_slots.Put(hash, HashedId{hash, id});
        ++m_size;
    }
    // Adds the id unless equal finds one; true if it did. REQUIRES: Reserve for one more.
    template <class Equal>
    bool InsertIfAbsent(std::uint32_t hash, std::uint32_t id, Equal&& equal) {
        HashedId& slot = m_slots.FindOrFree(
            hash, [&](const HashedId& s) { return s.hash == hash && equal(s.id); });
        if (!(slot == HashedId{0, npos}))
            return false;
        slot = HashedId{hash, id};
        ++m_size;
        return true;
    }
    // Room for that many ids in all without growing.
    void Reserve(std::size_t ids) {
        if (ids * 4 > m_slots.SlotCount() * 3)
            Grow(ids);
    }
    void Clear() {
        m_slots.Clear();
        m_size = 0;
    }

private:
    void Grow(std::size_t ids);
    COpenIndex<HashedId, HashedId{0, npos}, true> m_slots;
    std::size_t m_size = 0;
};

} // namespace parrotix::detail
