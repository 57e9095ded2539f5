// Building a word table from parts that several threads fill at once: the parallel learner's
// assembly of its pieces' tables, where appending the entries one by one on one thread took
// longer than learning them on eight. The table is laid out first (which entry goes where,
// where its followers begin) and each thread then writes its own entries and followers.
#pragma once

#include "follower_record.h"
#include "spelling_pool.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace parrotix {
class CWordTable;
} // namespace parrotix

namespace parrotix::detail {

// A learned table by spelling ids of its own pool, which threads read without touching the
// table's lists again.
struct CTableOutline {
    std::vector<std::uint32_t> spellingHash;  // HashExact of each spelling, by id
    std::vector<std::uint32_t> entryWord;     // each entry's spelling, in order
    std::vector<std::uint32_t> entryHash;     // HashFolded of each entry's word
    std::vector<std::uint32_t> followerStart; // where each entry's followers begin; one more
    std::vector<std::uint32_t> followerWord;  // each entry's followers' spellings, in order
};

class CTableAssembly {
public:
    // What the table holds, outlined. May throw std::bad_alloc.
    static void Outline(const CWordTable& table, CTableOutline& outline);
    // The table's spellings alone are kept, for the assembly to copy: its entries and
    // followers are given back.
    static void KeepOnlySpellings(CWordTable& table);
    // The table's spellings by id.
    static const CSpelling* const* Spellings(const CWordTable& table);

    // Room in an empty table for that many followers, which the threads then write, each
    // place once, and the places for that many entries, which PrepareEntries makes room in;
    // the table stays empty until Complete. If this, PrepareEntries or Complete fails, the
    // table is to be cleared. May throw std::bad_alloc.
    static void Prepare(CWordTable& table, std::size_t entries, std::size_t followers);
    // Room for the share of the entries that falls to one of that many threads.
    static void PrepareEntries(CWordTable& table, unsigned thread, unsigned threads);
    // An entry whose followers lie side by side from first.
    // REQUIRES: word is held by a pool that Complete hands over; first + count within the
    // followers prepared.
    static void PutEntry(CWordTable& table, std::uint32_t index, const CSpelling* word,
                         std::uint32_t first, std::uint32_t count);
    // The followers prepared, for the threads to write: each entry's side by side, next 1
    // but 0 for its last.
    static CFollowerRecord* PreparedFollowers(CWordTable& table);
    // The entries and followers written are the table's, with the spellings of the pools,
    // which are left empty; the entries are indexed for Find by their HashFolded. Once every
    // place prepared was written. REQUIRES: no two entries equal but for case.
    static void Complete(CWordTable& table, std::size_t entries, std::size_t followers,
                         std::vector<CSpellingPool>& pools, const std::uint32_t* entryHashes);
};

} // namespace parrotix::detail
