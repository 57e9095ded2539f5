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

std::uint32_t HashPair(std::uint32_t entry, std::uint32_t word) {
    std::uint64_t k = (static_cast<std::uint64_t>(entry) << 32) | word;
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    return static_cast<std::uint32_t>(k);
}

} // namespace

namespace detail {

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
        m_index.Find(hash, [&](std::uint32_t id) { return m_words[id] == word; });
    if (found != CIdIndex::npos)
        return found;
    const auto id = static_cast<std::uint32_t>(m_words.size());
    m_words.emplace_back(word);
    m_index.Insert(hash, id);
    return id;
}

std::uint32_t CSpellingPool::Lookup(std::string_view word) const {
    return m_index.Find(HashExact(word), [&](std::uint32_t id) { return m_words[id] == word; });
}

void CSpellingPool::Clear() {
    std::deque<std::string>().swap(m_words);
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

void CFollowerIndex::Insert(std::uint32_t entry, std::uint32_t word, std::uint32_t position) {
    if ((m_size + 1) * 4 > m_slots.size() * 3)
        Grow();
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = HashPair(entry, word) & mask;
    while (m_slots[i].word != npos)
        i = (i + 1) & mask;
    m_slots[i] = Slot{entry, word, position};
    ++m_size;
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

void CFollowerIndex::Clear() {
    std::vector<Slot>().swap(m_slots);
    m_size = 0;
}

} // namespace detail

void CWordEntry::AddFollower(std::string_view word) {
    const std::uint32_t id = m_table->m_spellings.Intern(word);
    const std::string* spelling = &m_table->m_spellings.At(id);
    const auto position = static_cast<std::uint32_t>(GetFollowerCount());
    if (m_followers.empty())
        m_followers.push_back(CFollower(spelling));
    else
        m_followers.back().m_word = spelling;
    m_followers.push_back(CFollower(nullptr));
    if (m_table->m_followers.Find(m_index, id) == detail::CFollowerIndex::npos)
        m_table->m_followers.Insert(m_index, id, position);
}

const CFollower* CWordEntry::FindFollower(std::string_view word) const {
    if (m_followers.empty())
        return nullptr;
    const std::uint32_t id = m_table->m_spellings.Lookup(word);
    if (id == detail::CIdIndex::npos)
        return nullptr;
    const std::uint32_t position = m_table->m_followers.Find(m_index, id);
    return position == detail::CFollowerIndex::npos ? nullptr : &m_followers[position];
}

std::string CWordEntry::FollowerAt(int position) const {
    if (position < 1 || position > GetFollowerCount())
        return {};
    return *m_followers[static_cast<std::size_t>(position - 1)].m_word;
}

const CWordEntry* CWordEntry::GetNext() const {
    const std::size_t next = std::size_t{m_index} + 1;
    return next < m_table->m_entries.size() ? &m_table->m_entries[next] : nullptr;
}

CWordEntry* CWordTable::Append(std::string_view word) {
    const auto index = static_cast<std::uint32_t>(m_entries.size());
    const std::string* spelling = &m_spellings.At(m_spellings.Intern(word));
    if (FindIndex(word) == detail::CIdIndex::npos)
        m_byFoldedWord.Insert(HashFolded(word), index);
    m_entries.emplace_back(this, index, spelling);
    return &m_entries.back();
}

std::uint32_t CWordTable::FindIndex(std::string_view word) const {
    return m_byFoldedWord.Find(HashFolded(word), [&](std::uint32_t id) {
        return EqualFolded(m_entries[id].Word(), word);
    });
}

CWordEntry* CWordTable::Find(std::string_view word) {
    const std::uint32_t index = FindIndex(word);
    return index == detail::CIdIndex::npos ? nullptr : &m_entries[index];
}

const CWordEntry* CWordTable::Find(std::string_view word) const {
    const std::uint32_t index = FindIndex(word);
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
}

} // namespace parrotix
