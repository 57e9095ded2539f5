#include "word_table.h"

#include "detail/checks.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <utility>

namespace parrotix {

using detail::HashPair;
using detail::SpellingKey;

void CWordEntry::AddFollower(std::string_view word) {
    CWordTable& table = *m_table;
    const std::uint32_t spelling = table.m_spellings.Intern(word);
    // An index is kept whole; one that is not there is left for what needs it.
    const bool indexed = table.FollowersIndexed();
    if (indexed)
        table.IndexPair(m_index, spelling); // a second follower of a pair is never indexed
    else
        table.m_followers.ReserveOne();
    table.PushFollower(m_index, spelling);
    if (indexed)
        ++table.m_indexedFollowers;
}

const CFollower* CWordEntry::GetFirstFollower() const {
    return m_count ? &m_table->m_followers[m_first] : nullptr;
}

const CFollower* CWordEntry::FindFollower(std::string_view word) const {
    if (m_count == 0)
        return nullptr;
    const CWordTable& table = *m_table;
    if (!table.FollowersIndexed()) {
        for (const CFollower* f = GetFirstFollower(); f; f = f->GetNext())
            if (detail::EqualExact(f->WordView(), word))
                return f;
        return nullptr;
    }
    const std::uint32_t id = table.m_spellings.Lookup(word);
    if (id == detail::CSpellingPool::npos)
        return nullptr;
    const std::uint32_t position = table.FindIndexedFollower(m_index, &table.m_spellings.At(id));
    return position == CWordTable::npos ? nullptr : &table.m_followers[position];
}

const CFollower* CWordEntry::FollowerPointerAt(int position) const {
    if (position < 1 || position > m_count)
        return nullptr;
    const auto steps = static_cast<std::uint32_t>(position - 1);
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
    const std::uint32_t index = AppendHeldSpelling(m_spellings.Intern(word));
    IndexEntries();
    return &Entry(index);
}

std::uint32_t CWordTable::AppendHeldSpelling(std::uint32_t spelling) {
    const auto index = static_cast<std::uint32_t>(m_count);
    const detail::CSpelling& word = m_spellings.At(spelling);
    ReserveEntries(m_count + 1);
    CWordEntry& entry = Entry(index);
    entry.m_table = this;
    entry.m_word = &word;
    entry.m_index = index;
    entry.m_count = 0;
    ++m_count;
    return index;
}

void CWordTable::IndexEntries() {
    if (m_indexedEntries == m_count)
        return;
    // Room for all first, so that each entry takes one probe.
    m_byFoldedWord.Reserve(m_count);
    for (; m_indexedEntries < m_count; ++m_indexedEntries) {
        const std::string_view word = Entry(m_indexedEntries).WordView();
        // Of entries equal but for case, the first is found.
        m_byFoldedWord.InsertIfAbsent(
            detail::HashFolded(word), static_cast<std::uint32_t>(m_indexedEntries),
            [&](std::uint32_t id) { return detail::EqualFolded(Entry(id).WordView(), word); });
    }
}

std::uint32_t CWordTable::FindEntryIndex(std::string_view word) const {
    const std::uint32_t found =
        m_byFoldedWord.Find(detail::HashFolded(word), [&](std::uint32_t id) {
            return detail::EqualFolded(Entry(id).WordView(), word);
        });
    if (found != npos)
        return found;
    for (std::size_t i = m_indexedEntries; i < m_count; ++i)
        if (detail::EqualFolded(Entry(i).WordView(), word))
            return static_cast<std::uint32_t>(i);
    return npos;
}

CWordEntry* CWordTable::Find(std::string_view word) {
    const std::uint32_t index = FindEntryIndex(word);
    return index == npos ? nullptr : &Entry(index);
}

const CWordEntry* CWordTable::Find(std::string_view word) const {
    const std::uint32_t index = FindEntryIndex(word);
    return index == npos ? nullptr : &Entry(index);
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

void CWordTable::PushFollower(std::uint32_t entry, std::uint32_t spelling) {
    const auto position = static_cast<std::uint32_t>(m_followers.size());
    CFollower follower;
    follower.m_record = {&m_spellings.At(spelling), 0, entry};
    m_followers.PushReserved(follower);
    CWordEntry& e = Entry(entry);
    if (e.m_count) {
        m_followers[e.m_last].m_record.next = position - e.m_last;
        m_sideBySide = m_sideBySide && e.m_last + 1 == position;
    } else {
        e.m_first = position;
    }
    e.m_last = position;
    ++e.m_count;
}

std::uint32_t CWordTable::FindIndexedFollower(std::uint32_t entry,
                                              const detail::CSpelling* word) const {
    return m_followerIndex.Find(HashPair(entry, SpellingKey(word)), [&](std::uint32_t position) {
        const detail::CFollowerRecord& f = m_followers[position].m_record;
        return f.word == word && f.entry == entry;
    });
}

void CWordTable::ReserveFollowerIndex(std::size_t followers) {
    // At most four fifths full: the hash bits keep the probes cheap.
    const std::size_t wanted = followers < 12 ? 16 : followers + followers / 4 + 1;
    if (m_followerIndex.NeedsReset(wanted, followers))
        RebuildFollowerIndex(std::max(wanted, m_followerIndex.SlotCount() * 3 / 2), followers);
}

void CWordTable::RebuildFollowerIndex(std::size_t slotCount, std::size_t followers) {
    const std::size_t count = m_indexedFollowers;
    m_followerIndex.Reset(slotCount, std::max(count, followers));
    // In the order of their positions, so that the followers are read one after the other;
    // each insert misses the cache, and the home slots of the next few are asked for early so
    // that the misses overlap.
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kAhead < count) {
            const detail::CFollowerRecord& ahead = m_followers[i + kAhead].m_record;
            m_followerIndex.Prefetch(HashPair(ahead.entry, SpellingKey(ahead.word)));
        }
        IndexFollower(static_cast<std::uint32_t>(i));
    }
}

void CWordTable::IndexFollower(std::uint32_t position) {
    const detail::CFollowerRecord& added = m_followers[position].m_record;
    // A follower listed twice is not indexed again: the first one is found.
    m_followerIndex.InsertIfAbsent(
        HashPair(added.entry, SpellingKey(added.word)), position, [&](std::uint32_t other) {
            const detail::CFollowerRecord& f = m_followers[other].m_record;
            return f.word == added.word && f.entry == added.entry;
        });
}

void CWordTable::IndexFollowers() {
    // FindFollower looks the word's spelling up first, which walks the spellings a read or
    // an assembly left unindexed: a merge into a table as read would walk them for every
    // follower (core_bench, merge_into_read_memory).
    m_spellings.IndexAll();
    const std::size_t count = m_followers.size();
    if (m_indexedFollowers == count)
        return;
    // A few new followers are indexed one by one; many at once, in a fresh index.
    if (m_indexedFollowers == 0 || (count - m_indexedFollowers) * 4 > count) {
        m_indexedFollowers = count;
        RebuildFollowerIndex(count < 12 ? 16 : count + count / 4 + 1, count);
        return;
    }
    ReserveFollowerIndex(count);
    for (; m_indexedFollowers < count; ++m_indexedFollowers)
        IndexFollower(static_cast<std::uint32_t>(m_indexedFollowers));
}

bool CWordTable::IndexPair(std::uint32_t entry, std::uint32_t spelling) {
    assert(FollowersIndexed());
    m_followers.ReserveOne();
    ReserveFollowerIndex(m_followers.size() + 1);
    const detail::CSpelling* word = &m_spellings.At(spelling);
    return m_followerIndex.InsertIfAbsent(
        HashPair(entry, SpellingKey(word)), static_cast<std::uint32_t>(m_followers.size()),
        [&](std::uint32_t position) {
            const detail::CFollowerRecord& f = m_followers[position].m_record;
            return f.word == word && f.entry == entry;
        });
}

void CWordTable::ShrinkToFit() {
    m_spellings.ShrinkToFit();
    const std::size_t count = m_followers.size();
    if ((count - m_compactFollowers) * 8 >= count) {
        PutFollowersSideBySide(true);
    } else if (FollowersIndexed() && count * 3 < m_followerIndex.SlotCount() * 2) {
        // A grown index is half full: keeping room for a seventh more leaves 1 B per
        // follower on the KJV.
        RebuildFollowerIndex(std::max<std::size_t>(16, count + count * 3 / 7 + 1), count);
    }
    m_followers.ShrinkToFit();
}

void CWordTable::CompactFollowers() {
    PutFollowersSideBySide(false);
}

void CWordTable::PutFollowersSideBySide(bool intoNewBlock) {
    const std::size_t count = m_followers.size();
    m_compactFollowers = count;
    if (m_sideBySide)
        return;
    // Each follower's place is its entry's block, placed by the counts, and its rank in the
    // entry: the array holds each entry's followers in their order. Walking each entry's
    // list instead waits on one load after another.
    std::uint32_t placed = 0;
    for (std::size_t e = 0; e < m_count; ++e) {
        CWordEntry& entry = Entry(e);
        entry.m_first = entry.m_last = placed; // m_last is the entry's next free place
        placed += static_cast<std::uint32_t>(entry.m_count);
    }
    CFollower* followers = m_followers.data();
    detail::CFlatArray<CFollower> moved;
    if (intoNewBlock) {
        // Copied out in array order, which the stores need not wait for: a quarter of the
        // time of moving them in place.
        moved.ReserveAligned(count);
        CFollower* out = moved.data();
        for (std::size_t i = 0; i < count; ++i)
            out[Entry(followers[i].m_record.entry).m_last++] = followers[i];
        moved.SetSize(count);
        m_followers.Swap(moved);
        followers = m_followers.data();
    } else {
        // In place, so that nothing is allocated: each follower's place is kept where its
        // link was, and the followers are moved to their places in cycles.
        for (std::size_t i = 0; i < count; ++i)
            followers[i].m_record.next = Entry(followers[i].m_record.entry).m_last++;
        for (std::size_t i = 0; i < count; ++i)
            while (followers[i].m_record.next != i)
                std::swap(followers[i], followers[followers[i].m_record.next]);
    }
    for (std::size_t i = 0; i < count; ++i)
        followers[i].m_record.next = 1;
    for (std::size_t e = 0; e < m_count; ++e) {
        CWordEntry& entry = Entry(e);
        if (entry.m_count == 0)
            continue;
        --entry.m_last;
        followers[entry.m_last].m_record.next = 0;
    }
    m_sideBySide = true;
    // Positions changed: the index is built again when something needs it.
    m_followerIndex.Clear();
    m_indexedFollowers = 0;
}

void CWordTable::Reserve(std::size_t entries, std::size_t followers, std::size_t spellingBytes) {
    IndexFollowers();
    IndexEntries();
    // Every new spelling has at least one byte.
    m_spellings.Reserve(std::min(entries + followers, spellingBytes), spellingBytes);
    ReserveEntries(m_count + entries);
    m_byFoldedWord.Reserve(m_count + entries);
    m_followers.Reserve(m_followers.size() + followers);
    ReserveFollowerIndex(m_followers.size() + followers);
}

void CWordTable::Expect(std::size_t entries, std::size_t followers, std::size_t spellingBytes) {
    if (m_count != 0)
        return;
    try {
        if (followers > m_followers.capacity())
            m_followers.ReserveAligned(followers);
        if (entries > 0) {
            // Bulk work adds its spellings unlooked-for (AddNewSpelling).
            m_spellings.Reserve(std::min(entries, spellingBytes), spellingBytes, false);
            ReserveEntries(entries);
        }
    } catch (const std::bad_alloc&) {
        // A hint only: what was not reserved grows as it would have.
    }
}

void CWordTable::Clear() {
    ClearAllButSpellings();
    m_spellings.Clear();
}

void CWordTable::ClearAllButSpellings() {
    std::vector<std::unique_ptr<CWordEntry[]>>().swap(m_chunks);
    m_count = 0;
    m_byFoldedWord.Clear();
    m_indexedEntries = 0;
    m_followers.Clear();
    m_followerIndex.Clear();
    m_indexedFollowers = 0;
    m_compactFollowers = 0;
    m_sideBySide = true;
}

} // namespace parrotix
