/*
 * Finds where a follower stands in the caller's array from its entry and word, by open addressing
 * over slots that hold positions rather than pairs. The array is handed in with the calls, so
 * positions already filed must keep their followers. Reserve makes room and refiles, File and
 * FileIfAbsent add, and Find looks up. A walk ends at the first npos slot, so room must be
 * reserved before anything is filed.
 */
#include "follower_index.h"

#include "../word_table.h"

namespace parrotix::detail {

std::uint32_t CFollowerIndex::Find(const CFollower* followers, std::uint32_t entry,
                                   const CSpelling* word) const {
    if (m_slots.empty())
        return npos;
    const std::uint32_t hash = HashPair(entry, SpellingKey(word));
    for (std::size_t i = Home(hash);; i = Next(i)) {
        const std::uint32_t slot = m_slots[i];
        if (slot == npos)
            return npos;
        // Rules out a slot by hash without reading its follower. One that passes still needs both
        // fields compared, the word by address.
        if (!MayMatch(slot, hash))
            continue;
        const CFollower& f = followers[Position(slot)];
        if (f.m_word == word && f.m_entry == entry)
            return Position(slot);
    }
}

bool CFollowerIndex::FileIfAbsent(const CFollower* followers, std::uint32_t entry,
                                  const CSpelling* word, std::uint32_t position) {
    // Slots filed so far were made with m_tagged set, so the positions below this one are refiled
    // at the same table size before the new one goes in.
    if (m_tagged && position > kPositionMask) {
        m_tagged = false;
        BuildInSlots(followers, position, m_slots.size());
    }
    const std::uint32_t hash = HashPair(entry, SpellingKey(word));
    std::size_t i = Home(hash);
    for (; m_slots[i] != npos; i = Next(i)) {
        if (!MayMatch(m_slots[i], hash))
            continue;
        const CFollower& f = followers[Position(m_slots[i])];
        if (f.m_word == word && f.m_entry == entry)
            return false;
    }
    m_slots[i] = Slot(position, hash);
    return true;
}

void CFollowerIndex::Reserve(const CFollower* followers, std::size_t count, std::size_t pairs) {
    if (SlotsFor(pairs) <= m_slots.size())
        return;
    // Growing by at least half keeps small additions from refiling everything each time: with 1000
    // slots and a need for 1100, it builds 1500.
    BuildInSlots(followers, count, std::max(SlotsFor(pairs), m_slots.size() + m_slots.size() / 2));
}

void CFollowerIndex::File(const CFollower* followers, std::uint32_t position) {
    if (m_tagged && position > kPositionMask) {
        m_tagged = false;
        BuildInSlots(followers, position, m_slots.size());
    }
    const CFollower& added = followers[position];
    const std::uint32_t hash = HashPair(added.m_entry, SpellingKey(added.m_word));
    std::size_t i = Home(hash);
    for (; m_slots[i] != npos; i = Next(i)) {
        if (!MayMatch(m_slots[i], hash))
            continue;
        const CFollower& f = followers[Position(m_slots[i])];
        if (f.m_word == added.m_word && f.m_entry == added.m_entry)
            return; // a follower listed twice: the first one is found
    }
    m_slots[i] = Slot(position, hash);
}

void CFollowerIndex::BuildInSlots(const CFollower* followers, std::size_t count, std::size_t size) {
    std::vector<std::uint32_t>(size, npos).swap(m_slots);
    // Settled before the loop, so that File never switches and rebuilds in the middle of it.
    if (count > kPositionMask)
        m_tagged = false;
    // Each insert misses the cache; the home slots of the next few are asked for early so that
    // the misses overlap.
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kAhead < count) {
            const CFollower& ahead = followers[i + kAhead];
            __builtin_prefetch(&m_slots[Home(HashPair(ahead.m_entry, SpellingKey(ahead.m_word)))]);
        }
        File(followers, static_cast<std::uint32_t>(i));
    }
}

void CFollowerIndex::Clear() {
    // The swap gives the memory back, which clear() would not.
    std::vector<std::uint32_t>().swap(m_slots);
    m_tagged = true;
}

} // namespace parrotix::detail
