/*
 * Reads a word table out into flat arrays and builds or extends one by working on its members
 * directly. A bulk build goes in order: Prepare sizes an empty table, PrepareEntries makes the
 * entry chunks, PutEntry and the array from PreparedFollowers are filled, and Complete takes over
 * the spellings, sets the counts and indexes the entries. Until Complete the table's counts do not
 * cover what was written. The remaining methods look up or add single spellings, entries and
 * followers.
 */
#include "table_access.h"

#include "../word_table.h"
#include "checks.h"
#include "hash_index.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <type_traits>

namespace parrotix::detail {

void CTableAccess::Outline(const CWordTable& table, CTableOutline& outline) {
    const CSpellingPool& pool = table.m_spellings;
    const std::size_t spellings = pool.Count();
    outline.spellingHash.resize(spellings);
    // The records' places to their ids: the followers know their spelling by its record.
    struct Slot {
        const CSpelling* word;
        std::uint32_t id;
        bool operator==(const Slot&) const = default;
    };
    COpenIndex<Slot, Slot{nullptr, 0}, true> ids;
    // The index masks hashes, so the slot count must be a power of two. Twice the spellings keeps
    // it at most half full, which leaves the free slot that Put needs: 100 spellings give 256
    // slots, none give 16.
    ids.Reset(std::bit_ceil(std::max<std::size_t>(16, spellings * 2)));
    const auto keyOf = [](const CSpelling* word) {
        return HashPair(SpellingKey(word), 0x5bd1e995u);
    };
    for (std::size_t id = 0; id < spellings; ++id) {
        const CSpelling* word = &pool.At(static_cast<std::uint32_t>(id));
        outline.spellingHash[id] = HashExact(word->Text());
        ids.Put(keyOf(word), Slot{word, static_cast<std::uint32_t>(id)});
    }
    // Each word must be a record of this table's pool: an unknown pointer would end at a free slot
    // and read as id 0.
    const auto idOf = [&](const CSpelling* word) {
        return ids.FindOrFree(keyOf(word), [&](const Slot& s) { return s.word == word; }).id;
    };
    const std::size_t entries = table.m_count;
    outline.entryWord.resize(entries);
    outline.entryHash.resize(entries);
    // One place more than the entries, so that entry e's followers are those from followerStart[e]
    // up to followerStart[e + 1]. Counts of 2, 0 and 3 give 0, 2, 2, 5.
    outline.followerStart.resize(entries + 1);
    std::uint32_t start = 0;
    for (std::size_t e = 0; e < entries; ++e) {
        const CWordEntry& entry = table.Entry(e);
        outline.entryWord[e] = idOf(entry.m_word);
        outline.entryHash[e] = HashFolded(entry.m_word->Text());
        outline.followerStart[e] = start;
        start += static_cast<std::uint32_t>(entry.m_count);
    }
    outline.followerStart[entries] = start;
    // In the array's order, each follower to its entry's next place: an entry's followers
    // lie in the array in their order, and reading it straight through never waits on a
    // link.
    const std::size_t followers = table.m_followers.size();
    outline.followerWord.resize(followers);
    // A cursor for each entry, copied so that followerStart itself stays as it is; the closing
    // total belongs to no entry and is left out.
    std::vector<std::uint32_t> next(outline.followerStart.begin(), outline.followerStart.end() - 1);
    for (std::size_t i = 0; i < followers; ++i) {
        const CFollowerRecord& f = table.m_followers[i].m_record;
        // With starts 0 and 2, followers of entries 0, 1, 0 land at places 0, 2 and 1.
        outline.followerWord[next[f.entry]++] = idOf(f.word);
    }
}

void CTableAccess::KeepOnlySpellings(CWordTable& table) {
    table.ClearAllButSpellings();
}

const CSpelling* const* CTableAccess::Spellings(const CWordTable& table) {
    return table.m_spellings.Ids();
}

void CTableAccess::Prepare(CWordTable& table, std::size_t entries, std::size_t followers) {
    assert(table.m_count == 0 && table.m_followers.size() == 0);
    // An empty table may hold room that Expect made: its chunks are made again.
    table.m_chunks.clear();
    // Rounded up to whole chunks. The chunks hold no entries until PrepareEntries has run, which
    // PutEntry relies on.
    table.m_chunks.resize((entries + CWordTable::kChunk - 1) >> CWordTable::kChunkBits);
    if (followers > table.m_followers.capacity())
        table.m_followers.ReserveAligned(followers);
}

// Thread 1 of 4 makes chunks 1, 5, 9 and so on. No two threads write the same element, so they
// need no lock, provided that m_chunks is not resized meanwhile and every thread number below
// threads gets its call.
void CTableAccess::PrepareEntries(CWordTable& table, unsigned thread, unsigned threads) {
    for (std::size_t chunk = thread; chunk < table.m_chunks.size(); chunk += threads)
        table.m_chunks[chunk] = std::make_unique<CWordEntry[]>(CWordTable::kChunk);
}

void CTableAccess::PutEntry(CWordTable& table, std::uint32_t index, const CSpelling* word,
                            std::uint32_t first, std::uint32_t count) {
    CWordEntry& entry = table.Entry(index);
    entry.m_table = &table;
    entry.m_word = word;
    entry.m_first = first;
    // The last index is inclusive: 3 followers from 10 end at 12. With none it stays at first, as
    // first - 1 would wrap when first is 0.
    entry.m_last = count ? first + count - 1 : first;
    entry.m_index = index;
    entry.m_count = static_cast<std::int32_t>(count);
}

// Points at room that Prepare reserved, before the array's size covers it. Each entry's records
// must lie side by side, as PutEntry derives the last one from first and count.
CFollowerRecord* CTableAccess::PreparedFollowers(CWordTable& table) {
    // A follower is its record alone, and shares its address.
    static_assert(sizeof(CFollower) == sizeof(CFollowerRecord) &&
                  std::is_standard_layout_v<CFollower>);
    return reinterpret_cast<CFollowerRecord*>(table.m_followers.data());
}

// Absorb leaves the records where they are, so the word pointers already in entries and followers
// stay valid. entryHashes must come from HashFolded, the hash by which FindIndexedEntry searches.
void CTableAccess::Complete(CWordTable& table, std::size_t entries, std::size_t followers,
                            std::vector<CSpellingPool>& pools, const std::uint32_t* entryHashes) {
    for (CSpellingPool& pool : pools)
        table.m_spellings.Absorb(pool);
    table.m_count = entries;
    table.m_followers.SetSize(followers);
    table.m_compactFollowers = followers;
    table.m_sideBySide = true;
    // The entries are distinct and their hashes known: nothing is compared or hashed again.
    table.m_byFoldedWord.Reserve(entries);
    for (std::size_t e = 0; e < entries; ++e)
        table.m_byFoldedWord.Insert(entryHashes[e], static_cast<std::uint32_t>(e));
    table.m_indexedEntries = entries;
}

std::size_t CTableAccess::EntryCount(const CWordTable& table) {
    return table.m_count;
}

std::size_t CTableAccess::SpellingCount(const CWordTable& table) {
    return table.m_spellings.Count();
}

// Asks the index alone, so an entry not yet put there gives npos. The case of a-z is ignored in
// both the hash and the comparison.
std::uint32_t CTableAccess::FindIndexedEntry(const CWordTable& table, std::string_view word) {
    return table.m_byFoldedWord.Find(HashFolded(word), [&](std::uint32_t id) {
        return EqualFolded(table.Entry(id).WordView(), word);
    });
}

std::uint32_t CTableAccess::InternSpelling(CWordTable& table, std::string_view word) {
    return table.m_spellings.Intern(word);
}

std::uint32_t CTableAccess::AddNewSpelling(CWordTable& table, std::string_view word) {
    return table.m_spellings.AddNew(word);
}

std::uint32_t CTableAccess::AppendSpelling(CWordTable& table, std::uint32_t spelling) {
    assert(spelling < table.m_spellings.Count());
    return table.AppendHeldSpelling(spelling);
}

void CTableAccess::IndexEntries(CWordTable& table) {
    table.IndexEntries();
}

void CTableAccess::AddFollowerIfAbsent(CWordTable& table, std::uint32_t entry,
                                       std::uint32_t spelling) {
    assert(entry < table.m_count && spelling < table.m_spellings.Count());
    // The followers already held must be indexed first, or a pair among them would pass for new.
    table.IndexFollowers();
    if (table.IndexPair(entry, spelling)) {
        table.PushFollower(entry, spelling);
        // IndexPair has just put this follower in the index, so the count moves along with the
        // array.
        ++table.m_indexedFollowers;
    }
}

// Repeated spellings are kept, as no pair is looked up, and m_indexedFollowers is left behind the
// array's size.
void CTableAccess::AddFollowersUnindexed(CWordTable& table, std::uint32_t entry,
                                         const std::uint32_t* spellings, std::size_t count) {
    if (count == 0)
        return;
    assert(entry < table.m_count);
    PARROTIX_EXPENSIVE_ASSERT(std::all_of(spellings, spellings + count, [&](std::uint32_t s) {
        return s < table.m_spellings.Count();
    }));
    // Grown by half at least: growing to the exact size, entry after entry, remapped the
    // whole array each time.
    CFlatArray<CFollower>& followers = table.m_followers;
    const std::size_t need = followers.size() + count;
    // With 1000 followers in a capacity of 1000, adding 10 reserves 1500, and adding 800 reserves
    // the 1800 needed.
    if (need > followers.capacity())
        followers.Reserve(std::max(need, followers.capacity() + followers.capacity() / 2));
    for (std::size_t i = 0; i < count; ++i)
        table.PushFollower(entry, spellings[i]);
}

} // namespace parrotix::detail
