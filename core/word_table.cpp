#include "word_table.h"

#include <algorithm>
#include <utility>

namespace parrotix {

std::string ToUpperAscii(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ToUpperAscii(c); });
    return out;
}

namespace {

constexpr std::uint32_t kFnvOffset = 2166136261u;
constexpr std::uint32_t kFnvPrime = 16777619u;

std::uint32_t Finish(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

} // namespace

namespace detail {

std::uint32_t HashExact(std::string_view s) {
    std::uint32_t h = kFnvOffset;
    for (char c : s)
        h = (h ^ static_cast<unsigned char>(c)) * kFnvPrime;
    return Finish(h);
}

std::uint32_t HashFolded(std::string_view s) {
    std::uint32_t h = kFnvOffset;
    for (char c : s)
        h = (h ^ static_cast<unsigned char>(ToUpperAscii(c))) * kFnvPrime;
    return Finish(h);
}

bool EqualFolded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ToUpperAscii(x) == ToUpperAscii(y);
           });
}

void CIdIndex::Insert(std::uint32_t hash, std::uint32_t id) {
    if ((m_size + 1) * 4 > m_slots.size() * 3)
        Grow();
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = hash & mask;
    while (m_slots[i].id != npos)
        i = (i + 1) & mask;
    m_slots[i] = Slot{hash, id};
    ++m_size;
}

void CIdIndex::Grow() {
    std::vector<Slot> old(std::max<std::size_t>(16, m_slots.size() * 2), Slot{0, npos});
    old.swap(m_slots);
    const std::size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.id == npos)
            continue;
        std::size_t i = slot.hash & mask;
        while (m_slots[i].id != npos)
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}

void CIdIndex::Clear() {
    std::vector<Slot>().swap(m_slots);
    m_size = 0;
}

std::uint32_t CSpellingPool::Intern(std::string_view word) {
    const std::uint32_t hash = HashExact(word);
    const std::uint32_t found =
        m_index.Find(hash, [&](std::uint32_t id) { return EqualExact(m_words[id].text, word); });
    if (found != CIdIndex::npos)
        return found;
    const auto id = static_cast<std::uint32_t>(m_words.size());
    m_words.push_back(CSpelling{std::string(word), id});
    m_index.Insert(hash, id);
    return id;
}

std::uint32_t CSpellingPool::Lookup(std::string_view word) const {
    return m_index.Find(HashExact(word),
                        [&](std::uint32_t id) { return EqualExact(m_words[id].text, word); });
}

void CSpellingPool::Clear() {
    std::deque<CSpelling>().swap(m_words);
    m_index.Clear();
}

std::uint32_t CFollowerIndex::Find(std::uint32_t entry, std::uint32_t word) const {
    if (m_slots.empty())
        return npos;
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = HashPair(entry, word) & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (slot.word == npos)
            return npos;
        if (slot.word == word && slot.entry == entry)
            return slot.position;
    }
}

void CFollowerIndex::Prefetch(std::uint32_t entry, std::uint32_t word) const {
    if (!m_slots.empty())
        __builtin_prefetch(&m_slots[HashPair(entry, word) & (m_slots.size() - 1)]);
}

std::uint32_t* CFollowerIndex::FindOrInsert(std::uint32_t entry, std::uint32_t word,
                                            bool& inserted) {
    if ((m_size + 1) * 4 > m_slots.size() * 3)
        Grow();
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = HashPair(entry, word) & mask;
    for (; m_slots[i].word != npos; i = (i + 1) & mask) {
        if (m_slots[i].word == word && m_slots[i].entry == entry) {
            inserted = false;
            return &m_slots[i].position;
        }
    }
    m_slots[i] = Slot{entry, word, 0};
    ++m_size;
    inserted = true;
    return &m_slots[i].position;
}

void CFollowerIndex::Grow() {
    std::vector<Slot> old(std::max<std::size_t>(16, m_slots.size() * 2), Slot{0, npos, 0});
    old.swap(m_slots);
    const std::size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.word == npos)
            continue;
        std::size_t i = HashPair(slot.entry, slot.word) & mask;
        while (m_slots[i].word != npos)
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}

void CFollowerIndex::InsertFirst(const Pair& pair, std::size_t slot) {
    const std::size_t mask = m_slots.size() - 1;
    for (; m_slots[slot].word != npos; slot = (slot + 1) & mask)
        if (m_slots[slot].word == pair.word && m_slots[slot].entry == pair.entry)
            return; // a follower listed twice: the first one is found
    m_slots[slot] = Slot{pair.entry, pair.word, pair.position};
    ++m_size;
}

void CFollowerIndex::Reset(std::size_t pairs) {
    std::size_t size = 16;
    while (pairs * 4 > size * 3)
        size *= 2;
    std::vector<Slot>(size, Slot{0, npos, 0}).swap(m_slots);
    m_size = 0;
}

void CFollowerIndex::Clear() {
    std::vector<Slot>().swap(m_slots);
    m_size = 0;
}

} // namespace detail

void CWordEntry::AddFollower(std::string_view word) {
    m_table->AddFollowerSpelling(m_index, m_table->InternSpelling(word));
}

const CFollower* CWordEntry::FindFollower(std::string_view word) const {
    if (m_followers.empty())
        return nullptr;
    const std::uint32_t id = m_table->m_spellings.Lookup(word);
    if (id == detail::CIdIndex::npos)
        return nullptr;
    m_table->RebuildFollowerIndex();
    const std::uint32_t position = m_table->m_followers.Find(m_index, id);
    return position == detail::CFollowerIndex::npos ? nullptr : &m_followers[position];
}

std::string CWordEntry::FollowerAt(int position) const {
    if (position < 1 || position > GetFollowerCount())
        return {};
    return m_followers[static_cast<std::size_t>(position - 1)].m_word->text;
}

const CWordEntry* CWordEntry::GetNext() const {
    const std::size_t next = std::size_t{m_index} + 1;
    return next < m_table->m_entries.size() ? &m_table->m_entries[next] : nullptr;
}

CWordEntry* CWordTable::Append(std::string_view word) {
    const std::uint32_t spelling = m_spellings.Intern(word);
    return &m_entries[AppendSpelling(spelling, FindEntryIndex(word) == npos)];
}

std::uint32_t CWordTable::AppendSpelling(std::uint32_t spelling, bool isFirstOfItsKey) {
    const auto index = static_cast<std::uint32_t>(m_entries.size());
    const detail::CSpelling& word = m_spellings.At(spelling);
    if (isFirstOfItsKey)
        m_byFoldedWord.Insert(detail::HashFolded(word.text), index);
    m_entries.emplace_back(this, index, &word);
    return index;
}

void CWordTable::PushFollower(std::uint32_t entry, std::uint32_t spelling) {
    std::vector<CFollower>& followers = m_entries[entry].m_followers;
    const detail::CSpelling* word = &m_spellings.At(spelling);
    if (followers.empty())
        followers.push_back(CFollower(word));
    else
        followers.back().m_word = word;
    followers.push_back(CFollower(nullptr));
}

void CWordTable::AddFollowerSpelling(std::uint32_t entry, std::uint32_t spelling) {
    RebuildFollowerIndex();
    bool inserted = false;
    std::uint32_t* position = m_followers.FindOrInsert(entry, spelling, inserted);
    if (inserted)
        *position = static_cast<std::uint32_t>(m_entries[entry].GetFollowerCount());
    PushFollower(entry, spelling);
}

void CWordTable::AddFollowerSpellingIfAbsent(std::uint32_t entry, std::uint32_t spelling) {
    RebuildFollowerIndex();
    bool inserted = false;
    std::uint32_t* position = m_followers.FindOrInsert(entry, spelling, inserted);
    if (!inserted)
        return;
    *position = static_cast<std::uint32_t>(m_entries[entry].GetFollowerCount());
    PushFollower(entry, spelling);
}

void CWordTable::AddFollowerSpellingsUnindexed(std::uint32_t entry, const std::uint32_t* spellings,
                                               std::size_t count) {
    if (count == 0)
        return;
    m_followerIndexStale = true;
    std::vector<CFollower>& followers = m_entries[entry].m_followers;
    if (!followers.empty())
        followers.pop_back(); // the end marker
    followers.reserve(followers.size() + count + 1);
    for (std::size_t i = 0; i < count; ++i)
        followers.push_back(CFollower(&m_spellings.At(spellings[i])));
    followers.push_back(CFollower(nullptr));
}

void CWordTable::RebuildFollowerIndex() const {
    if (!m_followerIndexStale)
        return;
    std::size_t total = 0;
    for (const CWordEntry& entry : m_entries)
        total += static_cast<std::size_t>(entry.GetFollowerCount());
    // Walks the followers of every entry in order, without a copy of them all.
    std::uint32_t entry = 0;
    const CFollower* follower = nullptr;
    std::uint32_t position = 0;
    m_followers.Build(total, [&] {
        while (!follower) {
            follower = m_entries[entry++].GetFirstFollower();
            position = 0;
        }
        const detail::CFollowerIndex::Pair pair{entry - 1, follower->m_word->id, position++};
        follower = follower->GetNext();
        return pair;
    });
    m_followerIndexStale = false;
}

std::uint32_t CWordTable::FindEntryIndex(std::string_view word) const {
    return m_byFoldedWord.Find(detail::HashFolded(word), [&](std::uint32_t id) {
        return detail::EqualFolded(m_entries[id].Word(), word);
    });
}

CWordEntry* CWordTable::Find(std::string_view word) {
    const std::uint32_t index = FindEntryIndex(word);
    return index == detail::CIdIndex::npos ? nullptr : &m_entries[index];
}

const CWordEntry* CWordTable::Find(std::string_view word) const {
    const std::uint32_t index = FindEntryIndex(word);
    return index == detail::CIdIndex::npos ? nullptr : &m_entries[index];
}

const CWordEntry* CWordTable::EntryAt(int position) const {
    if (position < 1 || position > GetCount())
        return nullptr;
    return &m_entries[static_cast<std::size_t>(position - 1)];
}

CWordEntry* CWordTable::EntryAt(int position) {
    return const_cast<CWordEntry*>(std::as_const(*this).EntryAt(position));
}

std::string CWordTable::WordAt(int position) const {
    const CWordEntry* entry = EntryAt(position);
    return entry ? entry->GetWord() : std::string();
}

void CWordTable::Clear() {
    std::deque<CWordEntry>().swap(m_entries);
    m_spellings.Clear();
    m_byFoldedWord.Clear();
    m_followers.Clear();
    m_followerIndexStale = false;
}

} // namespace parrotix
