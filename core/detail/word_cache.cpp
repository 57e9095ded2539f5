/*
 * Gives each exact word one id and remembers what the tables answered about it. A lookup that ends
 * at a free slot goes on to AddWord, which stores the text and, with keys, matches the word to
 * those that differ only in case. Spellings are remembered per word, entries per key. kUnknown
 * marks a question not asked yet, which FillSpelling or FillEntry settles, while npos is an
 * answer: no entry.
 */
#include "word_cache.h"

#include <algorithm>
#include <cstring>

namespace parrotix::detail {

void CWordCache::Reserve(std::size_t words) {
    std::size_t size = m_slots.SlotCount();
    // The same limit as in AddWord, about three quarters full: 1024 slots do for 766 words, as 768
    // * 4 is just 1024 * 3, and 767 words take 2048.
    while ((words + 2) * 4 > size * 3)
        size *= 2;
    if (m_words.empty())
        m_arena.Expect(size * (sizeof(Slot) + CHashedIdIndex::kSlotBytes) +
                       words * (sizeof(Word) + sizeof(Key) + sizeof(std::uint32_t) + 8));
    if (size > m_slots.SlotCount())
        GrowSlots(size);
    m_words.reserve(words);
    m_chars.reserve(words * 8);
    if (!m_withKeys)
        return;
    m_keys.reserve(words);
    m_keyOfWord.reserve(words);
    m_keyIndex.Reserve(words);
}

void CWordCache::InternAll(const std::string_view* words, const Hashed* hashes, std::size_t count,
                           std::uint32_t* ids) {
    constexpr std::size_t kAhead = 12;
    for (std::size_t i = 0; i < count; ++i) {
        // The last 12 words have nothing ahead of them to fetch. If an Intern in between grows the
        // slots, the fetch is wasted but the ids are the same.
        if (i + kAhead < count)
            m_slots.Prefetch(SlotHash(hashes[i + kAhead].hash));
        ids[i] = Intern(words[i], hashes[i]);
    }
}

void CWordCache::KnownSpellings(const std::uint32_t* words, std::size_t count,
                                std::uint32_t* spellings) const {
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kAhead < count)
            __builtin_prefetch(&m_words[words[i + kAhead]]);
        const Word& word = m_words[words[i]];
        // Unlike Spelling, this asks no table: an open question is handed out as npos. Word 2's
        // answer for LastWords goes to place 2 * 3 + 2 = 8.
        for (std::size_t t = 0; t < kTableKinds; ++t)
            spellings[i * kTableKinds + t] = word.spelling[t] == kUnknown ? npos : word.spelling[t];
    }
}

void CWordCache::GrowSlots(std::size_t size) {
    // A slot doesn't keep its full hash, so it is computed again from the stored text. Every word
    // in a slot must therefore be in m_words and m_chars before this runs.
    m_slots.Regrow(
        size, [this](const Slot& slot) { return SlotHash(HashBytes(Text(slot.id), slot.prefix)); });
}

std::uint32_t CWordCache::AddWord(std::string_view word, const Hashed& hashed, Slot& free) {
    const Slot added{hashed.prefix, static_cast<std::uint32_t>(m_words.size()), hashed.check};
    if ((m_words.size() + 2) * 4 > m_slots.SlotCount() * 3) {
        // Growing moves the slots, so free no longer refers to a live one and Put looks for a new
        // place. The new word goes in only afterwards, since its text isn't stored yet.
        GrowSlots(m_slots.SlotCount() * 2);
        m_slots.Put(SlotHash(hashed.hash), added);
    } else {
        free = added;
    }
    const auto id = static_cast<std::uint32_t>(m_words.size());
    const auto offset = static_cast<std::uint32_t>(m_chars.size());
    m_chars.append(word);
    if (!m_withKeys) {
        m_words.push_back(Word{
            offset, static_cast<std::uint32_t>(word.size()), 0, {kUnknown, kUnknown, kUnknown}});
        return id;
    }
    const std::uint32_t foldedHash = HashFolded(word);
    // After "The" has made a key, "the" finds it by the folded hash and the comparison with the
    // key's first word, and shares it.
    std::uint32_t key = m_keyIndex.Find(
        foldedHash, [&](std::uint32_t k) { return EqualFolded(Text(m_keys[k].word), word); });
    if (key == CHashedIdIndex::npos) {
        key = static_cast<std::uint32_t>(m_keys.size());
        m_keys.push_back(Key{id, {kUnknown, kUnknown, kUnknown}});
        m_keyIndex.Insert(foldedHash, key);
    }
    m_words.push_back(
        Word{offset, static_cast<std::uint32_t>(word.size()), key, {kUnknown, kUnknown, kUnknown}});
    m_keyOfWord.push_back(key);
    return id;
}

std::uint32_t CWordCache::FillSpelling(TableKind table, std::uint32_t word) {
    CWordTable& words = *m_tables[Index(table)];
    // AddNewSpelling needs a spelling the table lacks. That holds for an owned table, because each
    // exact word has one id here and is filled in once.
    return m_words[word].spelling[Index(table)] =
               m_ownsSpellings[Index(table)] ? CTableAccess::AddNewSpelling(words, Text(word))
                                             : CTableAccess::InternSpelling(words, Text(word));
}

std::uint32_t CWordCache::FillEntry(TableKind table, std::uint32_t word) {
    // The answer is stored with the key, so it also serves the word's other case forms. A stored
    // npos isn't asked again; Append replaces it.
    return m_keys[m_words[word].key].entry[Index(table)] =
               m_ownsEntries[Index(table)]
                   ? npos
                   : CTableAccess::FindIndexedEntry(*m_tables[Index(table)], Text(word));
}

std::uint32_t CWordCache::Append(TableKind table, std::uint32_t word) {
    if (!m_withKeys)
        return CTableAccess::AppendSpelling(*m_tables[Index(table)], Spelling(table, word));
    // Only the first entry is remembered: if the table already has one for this key, Entry goes on
    // giving that, while the caller gets the new index.
    const bool first = Entry(table, word) == npos;
    const std::uint32_t index =
        CTableAccess::AppendSpelling(*m_tables[Index(table)], Spelling(table, word));
    if (first)
        m_keys[m_words[word].key].entry[Index(table)] = index;
    return index;
}

} // namespace parrotix::detail
