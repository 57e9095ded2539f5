/*
 * Keeps each spelling as a length and its bytes, packed into blocks that are not resized, so
 * pointers to records hold until Clear. Intern searches first and adds what is new; AddNew only
 * appends and lets the index fall behind until IndexAll catches up. m_indexed parts the two: ids
 * below it are found by hash, the others by walking. Adding makes room before it writes, so a
 * failed allocation leaves no id without its record.
 */
#include "spelling_pool.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace parrotix::detail {

void CSpellingPool::NewBlock(std::size_t bytes) {
    // Blocks grow with the pool, so that a small table stays small and a large one needs
    // few blocks.
    constexpr std::size_t kFirstBlock = 1024;
    constexpr std::size_t kLargestBlock = std::size_t{1} << 14;
    // 500 spellings with 3000 bytes of text ask for a block of 7000. Only a larger single request
    // goes past kLargestBlock. What was left of the block before is given up.
    const std::size_t size = std::max(
        bytes, std::min(kLargestBlock, std::max(kFirstBlock, m_textBytes + m_byId.size() * 8)));
    m_blocks.reserve(m_blocks.size() + 1);
    m_blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
    m_free = m_blocks.back().get();
    m_left = size;
}

const CSpelling* CSpellingPool::PutRecord(std::string_view word) {
    // Sizes are multiples of 4, which keeps the next record's length aligned: five letters take 4
    // + 5 bytes, rounded up to 12.
    const std::size_t size = RecordSize(word.size());
    if (size > m_left)
        NewBlock(size);
    // Nothing can fail from here on.
    auto* record = new (m_free) CSpelling(static_cast<std::uint32_t>(word.size()));
    if (!word.empty())
        std::memcpy(m_free + sizeof(CSpelling), word.data(), word.size());
    m_free += size;
    m_left -= size;
    m_textBytes += word.size();
    return record;
}

void CSpellingPool::ReserveIndex(std::size_t spellings) {
    // Leaves a free slot at any count, without which a probe for an absent word would not end: 11
    // spellings get 16 slots, 12 ask for 17.
    const std::size_t wanted = spellings < 12 ? 16 : spellings + spellings / 3 + 1;
    if (!m_index.NeedsReset(wanted, spellings))
        return;
    // Growing by half at least spares the next additions a rebuild: from 16 slots, 12 spellings
    // lead to 24, which last up to 17. Only ids below m_indexed go back in; the rest are left to
    // IndexAll.
    m_index.Reset(std::max(wanted, m_index.SlotCount() + m_index.SlotCount() / 2), spellings);
    // In the order of their ids, which is the order their records lie in.
    for (std::size_t id = 0; id < m_indexed; ++id)
        m_index.Insert(HashExact(m_byId[id]->Text()), static_cast<std::uint32_t>(id));
}

void CSpellingPool::IndexAll() {
    if (AllIndexed())
        return;
    ReserveIndex(m_byId.size());
    for (; m_indexed < m_byId.size(); ++m_indexed)
        m_index.Insert(HashExact(m_byId[m_indexed]->Text()), static_cast<std::uint32_t>(m_indexed));
}

std::uint32_t CSpellingPool::Intern(std::string_view word) {
    // Has to come first: a spelling still unindexed would be missed and added twice, and m_indexed
    // is set past all of them below.
    IndexAll();
    const std::uint32_t hash = HashExact(word);
    const std::uint32_t found =
        m_index.Find(hash, [&](std::uint32_t id) { return EqualExact(m_byId[id]->Text(), word); });
    if (found != npos)
        return found;
    const auto id = static_cast<std::uint32_t>(m_byId.size());
    m_byId.ReserveOne();
    ReserveIndex(m_byId.size() + 1);
    m_byId.PushReserved(PutRecord(word));
    m_index.Insert(hash, id);
    m_indexed = m_byId.size();
    return id;
}

// Nothing checks the caller's word for it: a spelling already held would get a second id.
std::uint32_t CSpellingPool::AddNew(std::string_view word) {
    const auto id = static_cast<std::uint32_t>(m_byId.size());
    m_byId.ReserveOne();
    m_byId.PushReserved(PutRecord(word));
    return id;
}

std::uint32_t CSpellingPool::Lookup(std::string_view word) const {
    const std::uint32_t found = m_index.Find(
        HashExact(word), [&](std::uint32_t id) { return EqualExact(m_byId[id]->Text(), word); });
    if (found != npos)
        return found;
    // Being const, this cannot index the late spellings, so it compares them one by one.
    for (std::size_t id = m_indexed; id < m_byId.size(); ++id)
        if (EqualExact(m_byId[id]->Text(), word))
            return static_cast<std::uint32_t>(id);
    return npos;
}

void CSpellingPool::Reserve(std::size_t count, std::size_t bytes, bool forLookups) {
    if (forLookups)
        IndexAll();
    m_byId.Reserve(m_byId.size() + count);
    if (forLookups)
        ReserveIndex(m_byId.size() + count);
    // Each record is at most its bytes, its header and 3 bytes of padding.
    const std::size_t need = bytes + count * (sizeof(CSpelling) + 3);
    if (need > m_left)
        NewBlock(need);
}

// Both reservations come before the first block moves, so running out of memory leaves both pools
// whole. An absorbed id shifts by this pool's count: 5 becomes 105 after 100 spellings. Spellings
// held by both pools are not merged and keep two ids.
void CSpellingPool::Absorb(CSpellingPool& other) {
    m_blocks.reserve(m_blocks.size() + other.m_blocks.size());
    m_byId.Reserve(m_byId.size() + other.m_byId.size());
    for (std::unique_ptr<char[]>& block : other.m_blocks)
        m_blocks.push_back(std::move(block));
    std::copy(other.m_byId.data(), other.m_byId.data() + other.m_byId.size(),
              m_byId.data() + m_byId.size());
    m_byId.SetSize(m_byId.size() + other.m_byId.size());
    m_textBytes += other.m_textBytes;
    other.m_blocks.clear();
    other.Clear();
}

void CSpellingPool::Clear() {
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<std::unique_ptr<char[]>>().swap(m_blocks);
    m_free = nullptr;
    m_left = 0;
    m_textBytes = 0;
    m_byId.Clear();
    m_index.Clear();
    m_indexed = 0;
}

} // namespace parrotix::detail
