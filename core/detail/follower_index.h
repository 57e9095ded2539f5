// The follower index of a word table: (entry, spelling) -> the first follower of that pair.
#pragma once

#include "hash_index.h"
#include "spelling_pool.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace parrotix {
class CFollower;
} // namespace parrotix

namespace parrotix::detail {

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

} // namespace parrotix::detail
