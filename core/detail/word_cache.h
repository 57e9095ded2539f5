// What the tables answered about each distinct word of one text or memory file, so that bulk
// work asks a table about each word once instead of once per occurrence; and the one way in to
// the tables' id-level operations (CTableAccess). Valid only while nothing but its owner
// changes the tables.
// Word ids are dense from 0; the views Text gives are valid until the next Intern.
#pragma once

#include "byte_masks.h"
#include "hash_index.h"
#include "huge_block_arena.h"
#include "system.h"
#include "table_access.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace parrotix::detail {

class CWordCache {
public:
    static constexpr std::uint32_t npos = UINT32_MAX;

    // Without keys, words are not matched up by case and Entry and KeyOf are not to be
    // asked: the memory-file readers only append, and keying their words is work for nothing
    // (row "the reader's cache keeps no case-folded keys" of detail/README.md).
    explicit CWordCache(std::array<CWordTable*, kTableKinds> tables, bool withKeys = true)
        : m_tables(tables), m_withKeys(withKeys) {
        for (std::size_t t = 0; t < kTableKinds; ++t) {
            // What another cache appended, this one must find.
            CTableAccess::IndexEntries(*tables[t]);
            m_ownsSpellings[t] = CTableAccess::SpellingCount(*tables[t]) == 0;
            m_ownsEntries[t] = CTableAccess::EntryCount(*tables[t]) == 0;
        }
        m_slots.Reset(1024);
    }
    CWordCache(const CWordCache&) = delete;
    CWordCache& operator=(const CWordCache&) = delete;

    struct Hashed {
        std::uint64_t prefix; // the first 8 bytes, zero-padded
        std::uint64_t hash;
        std::uint32_t check; // hash bits and the length (saturated at 255)
    };
    // The prefix comes from the caller when it can load it more cheaply.
    static Hashed Hash(std::string_view word, std::uint64_t prefix) {
        const std::uint64_t hash = HashBytes(word, prefix);
        const auto length = static_cast<std::uint32_t>(word.size() < 255 ? word.size() : 255);
        return Hashed{prefix, hash,
                      (static_cast<std::uint32_t>(hash >> 32) & 0xFFFFFF00u) | length};
    }

    // The word's id in this cache, added if new.
    std::uint32_t Intern(std::string_view word) { return Intern(word, Prefix(word)); }
    // The same where the caller knows the first 8 bytes of the word, zero-padded.
    std::uint32_t Intern(std::string_view word, std::uint64_t prefix) {
        return Intern(word, Hash(word, prefix));
    }
    // The same where the caller hashed the word.
    std::uint32_t Intern(std::string_view word, const Hashed& hashed) {
        // Most words fit in 8 bytes, so the slot alone decides the lookup for them. There is
        // always a free slot.
        Slot& slot = m_slots.FindOrFree(SlotHash(hashed.hash), [&](const Slot& s) {
            return s.check == hashed.check && s.prefix == hashed.prefix &&
                   (word.size() <= 8 || EqualExact(Text(s.id), word));
        });
        return slot.id != npos ? slot.id : AddWord(word, hashed, slot);
    }

    // Intern of each word in turn, with its slot fetched a few words ahead so that the
    // lookups' cache misses overlap: for the parallel memory-file reader, which knows a
    // piece's words before it looks them up (row "the parallel reader's cache lookups" of
    // detail/README.md). Fetching the slot's word and its bytes ahead too, for the words
    // longer than 8 bytes that are compared, bought nothing measurable.
    void InternAll(const std::string_view* words, const Hashed* hashes, std::size_t count,
                   std::uint32_t* ids);

    // What Spelling has given for each word in each table, npos where it was not asked yet,
    // a row of kTableKinds for each word; read a few words ahead, as InternAll does, rather
    // than word by word as the piece is filed.
    void KnownSpellings(const std::uint32_t* words, std::size_t count,
                        std::uint32_t* spellings) const;

    static std::uint64_t PrefixOf(std::string_view word) { return Prefix(word); }

    // Words equal but for the case of a-z share a key; keys are dense from 0.
    std::uint32_t KeyOf(std::uint32_t word) const {
        assert(m_withKeys);
        return m_keyOfWord[word];
    }
    std::string_view Text(std::uint32_t word) const {
        return {m_chars.data() + m_words[word].offset, m_words[word].length};
    }
    // The word's spelling id in the table, added to the table's spellings if new.
    std::uint32_t Spelling(TableKind table, std::uint32_t word) {
        const std::uint32_t spelling = m_words[word].spelling[Index(table)];
        return spelling != kUnknown ? spelling : FillSpelling(table, word);
    }
    // What FindEntryIndex gives for the word in the table.
    std::uint32_t Entry(TableKind table, std::uint32_t word) {
        assert(m_withKeys);
        const std::uint32_t entry = m_keys[m_words[word].key].entry[Index(table)];
        return entry != kUnknown ? entry : FillEntry(table, word);
    }
    // Room for that many distinct words without growing: growing from nothing touches twice
    // the memory it ends with, page fault by page fault. The first call takes the room in
    // one block (CHugeBlockArena).
    void Reserve(std::size_t words);
    // Appends an entry for the word and returns its index.
    std::uint32_t Append(TableKind table, std::uint32_t word);
    // The same for a spelling that Spelling gave for the table.
    std::uint32_t AppendSpelling(TableKind table, std::uint32_t spelling) {
        return CTableAccess::AppendSpelling(*m_tables[Index(table)], spelling);
    }
    // The table's AddFollower of a word's spelling, in the ways bulk work needs (see
    // CTableAccess).
    void AddFollowerIfAbsent(TableKind table, std::uint32_t entry, std::uint32_t spelling) {
        CTableAccess::AddFollowerIfAbsent(*m_tables[Index(table)], entry, spelling);
    }
    void AddFollowerUnindexed(TableKind table, std::uint32_t entry, std::uint32_t spelling) {
        CTableAccess::AddFollowersUnindexed(*m_tables[Index(table)], entry, &spelling, 1);
    }
    void AddFollowersUnindexed(TableKind table, std::uint32_t entry, const std::uint32_t* spellings,
                               std::size_t count) {
        CTableAccess::AddFollowersUnindexed(*m_tables[Index(table)], entry, spellings, count);
    }
    // The work is done: the entries appended are indexed for Find.
    void IndexEntries() {
        for (CWordTable* table : m_tables)
            CTableAccess::IndexEntries(*table);
    }

private:
    static constexpr std::uint32_t kUnknown = npos - 1;
    // The words are copied close together: comparing against their first place in a large
    // text would miss the cache on nearly every lookup.
    struct Word {
        std::uint32_t offset;
        std::uint32_t length;
        std::uint32_t key; // words equal but for case share a key
        std::array<std::uint32_t, kTableKinds> spelling;
    };
    struct Key {
        std::uint32_t word; // the first word seen with this key
        std::array<std::uint32_t, kTableKinds> entry;
    };

    std::array<CWordTable*, kTableKinds> m_tables;
    // Whether the table's every spelling came through here, so that one it has no id for
    // here is new to the table.
    std::array<bool, kTableKinds> m_ownsSpellings{};
    // The same for the entries: a key with no entry here has none in the table.
    std::array<bool, kTableKinds> m_ownsEntries{};
    bool m_withKeys;
    struct Slot {
        std::uint64_t prefix;
        std::uint32_t id; // npos when the slot is free
        std::uint32_t check;
        bool operator==(const Slot&) const = default;
    };
    static std::uint32_t SlotHash(std::uint64_t hash) { return static_cast<std::uint32_t>(hash); }
    static std::uint64_t Prefix(std::string_view word) {
        return LoadUpTo8(word.data(), word.size());
    }
    static std::uint64_t HashBytes(std::string_view word, std::uint64_t prefix) {
        std::uint64_t h = (prefix ^ word.size()) * 0x9e3779b97f4a7c15ull;
        for (std::size_t i = 8; i < word.size(); ++i)
            h = (h ^ static_cast<unsigned char>(word[i])) * 0x100000001b3ull;
        h ^= h >> 31;
        h *= 0xbf58476d1ce4e5b9ull;
        h ^= h >> 29;
        return h;
    }
    // free is the slot where the lookup of the word ended.
    std::uint32_t AddWord(std::string_view word, const Hashed& hashed, Slot& free);
    std::uint32_t FillSpelling(TableKind table, std::uint32_t word);
    std::uint32_t FillEntry(TableKind table, std::uint32_t word);
    void GrowSlots(std::size_t size);

    CHugeBlockArena m_arena;
    std::pmr::string m_chars{&m_arena};
    std::pmr::vector<Word> m_words{&m_arena};
    std::pmr::vector<Key> m_keys{&m_arena};
    // m_words[].key, packed for the learner's loop
    std::pmr::vector<std::uint32_t> m_keyOfWord{&m_arena};
    COpenIndex<Slot, Slot{0, npos, 0}, true> m_slots{&m_arena};
    CHashedIdIndex m_keyIndex{&m_arena};
};

} // namespace parrotix::detail
