#include "word_table.h"

#include "byte_masks.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace parrotix {

std::string ToUpperAscii(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ToUpperAscii(c); });
    return out;
}

namespace detail {

void AdviseHugePages(void* block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (start + bytes) & ~(kHuge - 1);
    // Advice only: where the kernel does not offer huge pages nothing changes.
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

// Eight bytes at a time: words are short, so most take one step.
template <bool kFolded> std::uint32_t HashWord(std::string_view s) {
    std::uint64_t h = s.size() * 0x9e3779b97f4a7c15ull;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t v = LoadBytes8(s.data() + i);
        if constexpr (kFolded)
            v &= ~(BytesInRange(v, 'a', 'z') >> 2); // 0x20 off each a-z
        h = (h ^ v) * 0xbf58476d1ce4e5b9ull;
        h ^= h >> 31;
    }
    if (i < s.size()) {
        // The last eight bytes where there are eight, overlapping the steps before.
        std::uint64_t v =
            s.size() >= 8 ? LoadBytes8(s.data() + s.size() - 8) : LoadUpTo8(s.data(), s.size());
        if constexpr (kFolded)
            v &= ~(BytesInRange(v, 'a', 'z') >> 2);
        h = (h ^ v) * 0xbf58476d1ce4e5b9ull;
    }
    h ^= h >> 29;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 32;
    return static_cast<std::uint32_t>(h);
}

std::uint32_t HashExact(std::string_view s) {
    return HashWord<false>(s);
}

std::uint32_t HashFolded(std::string_view s) {
    return HashWord<true>(s);
}

bool EqualFolded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ToUpperAscii(x) == ToUpperAscii(y);
           });
}

void CHashedIdIndex::Reserve(std::size_t ids) {
    if (ids * 4 <= m_slots.size() * 3)
        return;
    std::size_t size = std::max<std::size_t>(16, m_slots.size() * 2);
    while (ids * 4 > size * 3)
        size *= 2;
    std::vector<Slot> old(size, Slot{0, npos});
    old.swap(m_slots);
    for (const Slot& slot : old)
        if (slot.id != npos)
            Place(slot.hash, slot.id);
}

void CSpellingPool::NewBlock(std::size_t bytes) {
    // Blocks grow with the pool, so that a small table stays small and a large one needs
    // few blocks.
    constexpr std::size_t kFirstBlock = 1024;
    constexpr std::size_t kLargestBlock = std::size_t{1} << 14;
    const std::size_t size = std::max(
        bytes, std::min(kLargestBlock, std::max(kFirstBlock, m_textBytes + m_byId.size() * 8)));
    m_blocks.reserve(m_blocks.size() + 1);
    m_blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
    m_free = m_blocks.back().get();
    m_left = size;
}

std::uint32_t CSpellingPool::Intern(std::string_view word) {
    const std::uint32_t hash = HashExact(word);
    const std::uint32_t found =
        m_index.Find(hash, [&](std::uint32_t id) { return EqualExact(m_byId[id]->Text(), word); });
    if (found != CIdIndex::npos)
        return found;
    const auto id = static_cast<std::uint32_t>(m_byId.size());
    const std::size_t size = RecordSize(word.size());
    m_byId.ReserveOne();
    m_index.Reserve(m_byId.size() + 1, HashOfId());
    if (size > m_left)
        NewBlock(size);
    // Nothing can fail from here on.
    auto* record = new (m_free) CSpelling(static_cast<std::uint32_t>(word.size()));
    if (!word.empty())
        std::memcpy(m_free + sizeof(CSpelling), word.data(), word.size());
    m_free += size;
    m_left -= size;
    m_textBytes += word.size();
    m_byId.PushReserved(record);
    m_index.Insert(hash, id, HashOfId());
    return id;
}

std::uint32_t CSpellingPool::Lookup(std::string_view word) const {
    return m_index.Find(HashExact(word),
                        [&](std::uint32_t id) { return EqualExact(m_byId[id]->Text(), word); });
}

void CSpellingPool::Reserve(std::size_t count, std::size_t bytes) {
    m_byId.Reserve(m_byId.size() + count);
    m_index.Reserve(m_byId.size() + count, HashOfId());
    // Each record is at most its bytes, its header and 3 bytes of padding.
    const std::size_t need = bytes + count * (sizeof(CSpelling) + 3);
    if (need > m_left)
        NewBlock(need);
}

void CSpellingPool::Clear() {
    std::vector<std::unique_ptr<char[]>>().swap(m_blocks);
    m_free = nullptr;
    m_left = 0;
    m_textBytes = 0;
    m_byId.Clear();
    m_index.Clear();
}

std::uint32_t CFollowerIndex::Find(const CFollower* followers, std::uint32_t entry,
                                   const CSpelling* word) const {
    if (m_slots.empty())
        return npos;
    const std::uint32_t hash = HashPair(entry, SpellingKey(word));
    for (std::size_t i = Home(hash);; i = Next(i)) {
        const std::uint32_t slot = m_slots[i];
        if (slot == npos)
            return npos;
        if (!MayMatch(slot, hash))
            continue;
        const CFollower& f = followers[Position(slot)];
        if (f.m_word == word && f.m_entry == entry)
            return Position(slot);
    }
}

bool CFollowerIndex::FileIfAbsent(const CFollower* followers, std::uint32_t entry,
                                  const CSpelling* word, std::uint32_t position) {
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
    std::vector<std::uint32_t>().swap(m_slots);
    m_tagged = true;
}

} // namespace detail

void CWordEntry::AddFollower(std::string_view word) {
    m_table->AddFollowerSpelling(m_index, m_table->InternSpelling(word));
}

const CFollower* CWordEntry::GetFirstFollower() const {
    return m_count ? &m_table->m_followers[m_first] : nullptr;
}

const CFollower* CWordEntry::FindFollower(std::string_view word) const {
    if (m_count == 0)
        return nullptr;
    const std::uint32_t id = m_table->m_spellings.Lookup(word);
    if (id == detail::CIdIndex::npos)
        return nullptr;
    m_table->IndexFollowers();
    const std::uint32_t position =
        m_table->m_index.Find(m_table->m_followers.data(), m_index, &m_table->m_spellings.At(id));
    return position == detail::CFollowerIndex::npos ? nullptr : &m_table->m_followers[position];
}

const CFollower* CWordEntry::FollowerPointerAt(int position) const {
    if (position < 1 || position > m_count)
        return nullptr;
    const auto steps = static_cast<std::uint32_t>(position - 1);
    // Followers added together, as a memory file loads them, lie side by side.
    if (m_last - m_first + 1 == static_cast<std::uint32_t>(m_count))
        return &m_table->m_followers[m_first + steps];
    const CFollower* f = GetFirstFollower();
    for (std::uint32_t i = 0; i < steps; ++i)
        f = f->GetNext();
    return f;
}

std::string CWordEntry::FollowerAt(int position) const {
    const CFollower* f = FollowerPointerAt(position);
    return f ? f->GetWord() : std::string();
}

const CWordEntry* CWordEntry::GetNext() const {
    const std::size_t next = std::size_t{m_index} + 1;
    return next < m_table->m_count ? &m_table->Entry(next) : nullptr;
}

void CWordTable::ReserveEntries(std::size_t entries) {
    const std::size_t chunks = (entries + kChunk - 1) >> kChunkBits;
    if (chunks <= m_chunks.size())
        return;
    m_chunks.reserve(chunks);
    while (m_chunks.size() < chunks)
        m_chunks.push_back(std::make_unique<CWordEntry[]>(kChunk));
}

CWordEntry* CWordTable::Append(std::string_view word) {
    const std::uint32_t spelling = m_spellings.Intern(word);
    return &Entry(AppendSpelling(spelling, FindEntryIndex(word) == npos));
}

std::uint32_t CWordTable::AppendSpelling(std::uint32_t spelling, bool isFirstOfItsKey) {
    const auto index = static_cast<std::uint32_t>(m_count);
    const detail::CSpelling& word = m_spellings.At(spelling);
    ReserveEntries(m_count + 1);
    if (isFirstOfItsKey)
        m_byFoldedWord.Insert(detail::HashFolded(word.Text()), index);
    CWordEntry& entry = Entry(index);
    entry.m_table = this;
    entry.m_word = &word;
    entry.m_index = index;
    entry.m_count = 0;
    ++m_count;
    return index;
}

void CWordTable::PushFollower(std::uint32_t entry, std::uint32_t spelling) {
    const auto position = static_cast<std::uint32_t>(m_followers.size());
    CFollower follower;
    follower.m_word = &m_spellings.At(spelling);
    follower.m_next = 0;
    follower.m_entry = entry;
    m_followers.PushReserved(follower);
    CWordEntry& e = Entry(entry);
    if (e.m_count)
        m_followers[e.m_last].m_next = position - e.m_last;
    else
        e.m_first = position;
    e.m_last = position;
    ++e.m_count;
}

bool CWordTable::FilePair(std::uint32_t entry, std::uint32_t spelling) {
    IndexFollowers();
    m_followers.ReserveOne();
    m_index.Reserve(m_followers.data(), m_followers.size(), m_followers.size() + 1);
    return m_index.FileIfAbsent(m_followers.data(), entry, &m_spellings.At(spelling),
                                static_cast<std::uint32_t>(m_followers.size()));
}

void CWordTable::AddFollowerSpelling(std::uint32_t entry, std::uint32_t spelling) {
    FilePair(entry, spelling);
    PushFollower(entry, spelling);
    ++m_indexedFollowers; // a second follower of a pair is never filed: the first is found
}

void CWordTable::AddFollowerSpellingIfAbsent(std::uint32_t entry, std::uint32_t spelling) {
    if (FilePair(entry, spelling)) {
        PushFollower(entry, spelling);
        ++m_indexedFollowers;
    }
}

void CWordTable::AddFollowerSpellingUnindexed(std::uint32_t entry, std::uint32_t spelling) {
    m_followers.ReserveOne();
    PushFollower(entry, spelling);
}

void CWordTable::AddFollowerSpellingsUnindexed(std::uint32_t entry, const std::uint32_t* spellings,
                                               std::size_t count) {
    if (count == 0)
        return;
    // Grown by half at least: growing to the exact size, entry after entry, remapped the
    // whole array each time.
    const std::size_t need = m_followers.size() + count;
    if (need > m_followers.capacity())
        m_followers.Reserve(std::max(need, m_followers.capacity() + m_followers.capacity() / 2));
    for (std::size_t i = 0; i < count; ++i)
        PushFollower(entry, spellings[i]);
}

void CWordTable::ShrinkToFit() {
    m_spellings.ShrinkToFit();
    const std::size_t count = m_followers.size();
    if ((count - m_compactFollowers) * 8 < count) {
        m_followers.ShrinkToFit();
        if (m_indexedFollowers == count)
            m_index.ShrinkToFit(m_followers.data(), count);
        return;
    }
    // A counting sort: each entry's block is placed by its count, then the followers go to
    // their blocks in array order, which is each entry's order. Walking each entry's list
    // instead waits on one load after another: on the KJV that took 3 ms of the 4.
    detail::CFlatArray<CFollower> sorted;
    sorted.Reserve(count);
    std::uint32_t placed = 0;
    for (std::size_t e = 0; e < m_count; ++e) {
        CWordEntry& entry = Entry(e);
        entry.m_first = entry.m_last = placed; // m_last is the entry's next free place
        placed += static_cast<std::uint32_t>(entry.m_count);
    }
    CFollower* out = sorted.data();
    for (std::size_t i = 0; i < count; ++i) {
        CFollower follower = m_followers[i];
        follower.m_next = 1;
        out[Entry(follower.m_entry).m_last++] = follower;
    }
    for (std::size_t e = 0; e < m_count; ++e) {
        CWordEntry& entry = Entry(e);
        if (entry.m_count == 0)
            continue;
        --entry.m_last;
        out[entry.m_last].m_next = 0;
    }
    sorted.SetSize(count);
    m_followers.Swap(sorted);
    m_compactFollowers = count;
    // Positions changed: the index is filed again when a lookup needs it.
    m_index.Clear();
    m_indexedFollowers = 0;
}

void CWordTable::IndexFollowers() const {
    const std::size_t count = m_followers.size();
    if (m_indexedFollowers == count)
        return;
    // A few new followers are filed one by one; many at once, in a fresh index.
    if (m_indexedFollowers == 0 || (count - m_indexedFollowers) * 4 > count) {
        m_index.Build(m_followers.data(), count);
    } else {
        m_index.Reserve(m_followers.data(), m_indexedFollowers, count);
        for (std::size_t i = m_indexedFollowers; i < count; ++i)
            m_index.File(m_followers.data(), static_cast<std::uint32_t>(i));
    }
    m_indexedFollowers = count;
}

void CWordTable::Reserve(std::size_t entries, std::size_t followers, std::size_t spellingBytes) {
    IndexFollowers();
    // Every new spelling has at least one byte.
    m_spellings.Reserve(std::min(entries + followers, spellingBytes), spellingBytes);
    ReserveEntries(m_count + entries);
    m_byFoldedWord.Reserve(m_count + entries);
    m_followers.Reserve(m_followers.size() + followers);
    m_index.Reserve(m_followers.data(), m_followers.size(), m_followers.size() + followers);
}

std::uint32_t CWordTable::FindEntryIndex(std::string_view word) const {
    return m_byFoldedWord.Find(detail::HashFolded(word), [&](std::uint32_t id) {
        return detail::EqualFolded(Entry(id).Word(), word);
    });
}

CWordEntry* CWordTable::Find(std::string_view word) {
    const std::uint32_t index = FindEntryIndex(word);
    return index == detail::CIdIndex::npos ? nullptr : &Entry(index);
}

const CWordEntry* CWordTable::Find(std::string_view word) const {
    const std::uint32_t index = FindEntryIndex(word);
    return index == detail::CIdIndex::npos ? nullptr : &Entry(index);
}

const CWordEntry* CWordTable::EntryAt(int position) const {
    if (position < 1 || position > GetCount())
        return nullptr;
    return &Entry(static_cast<std::size_t>(position - 1));
}

CWordEntry* CWordTable::EntryAt(int position) {
    return const_cast<CWordEntry*>(std::as_const(*this).EntryAt(position));
}

std::string CWordTable::WordAt(int position) const {
    const CWordEntry* entry = EntryAt(position);
    return entry ? entry->GetWord() : std::string();
}

void CWordTable::Clear() {
    std::vector<std::unique_ptr<CWordEntry[]>>().swap(m_chunks);
    m_count = 0;
    m_spellings.Clear();
    m_byFoldedWord.Clear();
    m_followers.Clear();
    m_index.Clear();
    m_indexedFollowers = 0;
    m_compactFollowers = 0;
}

} // namespace parrotix
