#include "word_table.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <utility>

namespace parrotix {

void NoteHeapOnHugePages() {
    detail::NoteHeapOnHugePages();
}

std::string ToUpperAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ToUpperAscii(c); });
    return out;
}

void CWordEntry::AddFollower(std::string_view word) {
    m_table->AddFollowerSpelling(m_index, m_table->m_spellings.Intern(word));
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
    return &Entry(AppendHeldSpelling(m_spellings.Intern(word)));
}

std::uint32_t CWordTable::AppendSpelling(detail::CBulkKey, std::uint32_t spelling) {
    assert(spelling < m_spellings.Count());
    return AppendHeldSpelling(spelling);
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

void CWordTable::AddFollowerSpellingIfAbsent(detail::CBulkKey, std::uint32_t entry,
                                             std::uint32_t spelling) {
    assert(entry < m_count && spelling < m_spellings.Count());
    if (FilePair(entry, spelling)) {
        PushFollower(entry, spelling);
        ++m_indexedFollowers;
    }
}

void CWordTable::AddFollowerSpellingUnindexed(detail::CBulkKey, std::uint32_t entry,
                                              std::uint32_t spelling) {
    assert(entry < m_count && spelling < m_spellings.Count());
    m_followers.ReserveOne();
    PushFollower(entry, spelling);
}

void CWordTable::AddFollowerSpellingsUnindexed(detail::CBulkKey, std::uint32_t entry,
                                               const std::uint32_t* spellings, std::size_t count) {
    if (count == 0)
        return;
    assert(entry < m_count);
    assert(std::all_of(spellings, spellings + count,
                       [&](std::uint32_t spelling) { return spelling < m_spellings.Count(); }));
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
    // instead waits on one load after another: on the KJV the walk took 4 ms, the sort 1 ms.
    detail::CFlatArray<CFollower> sorted;
    sorted.ReserveAligned(count);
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
    sorted.ShrinkToFit(); // the rest of its last huge page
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
    FileFoldedWords();
    // Every new spelling has at least one byte.
    m_spellings.Reserve(std::min(entries + followers, spellingBytes), spellingBytes);
    ReserveEntries(m_count + entries);
    m_byFoldedWord.Reserve(m_count + entries);
    m_followers.Reserve(m_followers.size() + followers);
    m_index.Reserve(m_followers.data(), m_followers.size(), m_followers.size() + followers);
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

void CWordTable::FileFoldedWords() const {
    if (m_foldedEntries == m_count)
        return;
    m_byFoldedWord.Reserve(m_count);
    for (; m_foldedEntries < m_count; ++m_foldedEntries) {
        const std::string_view word = Entry(m_foldedEntries).WordView();
        const std::uint32_t hash = detail::HashFolded(word);
        const bool first = m_byFoldedWord.Find(hash, [&](std::uint32_t id) {
            return detail::EqualFolded(Entry(id).WordView(), word);
        }) == npos;
        if (first)
            m_byFoldedWord.Insert(hash, static_cast<std::uint32_t>(m_foldedEntries));
    }
}

std::uint32_t CWordTable::FindEntryIndex(std::string_view word) const {
    FileFoldedWords();
    return m_byFoldedWord.Find(detail::HashFolded(word), [&](std::uint32_t id) {
        return detail::EqualFolded(Entry(id).WordView(), word);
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

const CWordEntry* CWordTable::FindFollowerWord(const CFollower& follower) const {
    const detail::CSpelling& word = *follower.m_word;
    if (word.m_entry == npos) {
        const std::uint32_t index = FindEntryIndex(word.Text());
        if (index == npos)
            return nullptr;
        word.m_entry = index;
    }
    assert(&Entry(word.m_entry) == Find(word.Text()));
    return &Entry(word.m_entry);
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
    m_foldedEntries = 0;
    m_followers.Clear();
    m_index.Clear();
    m_indexedFollowers = 0;
    m_compactFollowers = 0;
}

} // namespace parrotix
