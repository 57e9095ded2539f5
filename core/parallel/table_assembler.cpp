#include "table_assembler.h"

#include "detail/hash_index.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <utility>

namespace parrotix::detail {

namespace {

// The part of the hash space a hash falls in: its high bits, which the indexes' homes leave
// alone.
unsigned PartOf(std::uint32_t hash, unsigned parts) {
    return static_cast<unsigned>((std::uint64_t{hash} * parts) >> 32);
}

// Slots that keep themselves at most half full, for the assembly's sets; a slot holds its
// whole hash, so that growing reads nothing else, and a value-initialised slot is free.
template <class Slot> class CGrowingSlots {
public:
    explicit CGrowingSlots(std::size_t expected) {
        m_slots.Reset(std::bit_ceil(std::max<std::size_t>(64, expected * 2)));
    }
    void Prefetch(std::uint32_t hash) const { m_slots.Prefetch(hash); }
    template <class Match> Slot& FindOrFree(std::uint32_t hash, const Match& match) {
        return m_slots.FindOrFree(hash, match);
    }
    // Puts the slot in the free one that FindOrFree gave, which is gone if the slots grow.
    void Fill(Slot& free, const Slot& slot) {
        if (++m_count * 2 <= m_slots.SlotCount()) {
            free = slot;
            return;
        }
        m_slots.Regrow(m_slots.SlotCount() * 2, [](const Slot& s) { return s.hash; });
        m_slots.Put(slot.hash, slot);
    }

private:
    COpenIndex<Slot, Slot{}, true> m_slots;
    std::size_t m_count = 0;
};

// A word by its hash, with an id; the word rides in the slot, so that a match of the same
// spelling, the common one, reads nothing else.
struct WordSlot {
    const CSpelling* word = nullptr; // null in a free slot
    std::uint32_t hash = 0;
    std::uint32_t id = 0;
    bool operator==(const WordSlot&) const = default;
};

// Words, the caller comparing those of the same hash.
class CWordSlots : public CGrowingSlots<WordSlot> {
public:
    using CGrowingSlots::CGrowingSlots;
    template <class Equal> WordSlot& Find(std::uint32_t hash, const Equal& equal) {
        return FindOrFree(hash, [&](const WordSlot& s) { return s.hash == hash && equal(s.word); });
    }
};

// A pair of entry and follower.
struct PairSlot {
    const CSpelling* word = nullptr; // null in a free slot
    std::uint32_t entry = 0;
    std::uint32_t hash = 0;
    bool operator==(const PairSlot&) const = default;
};

// The distinct pairs of entry and follower.
class CPairs {
public:
    using Pair = PairSlot;
    static Pair Of(std::uint32_t entry, const CSpelling* word) {
        return {word, entry, HashPair(entry, SpellingKey(word))};
    }
    explicit CPairs(std::size_t expected) : m_slots(expected) {}
    void Prefetch(const Pair& pair) const { m_slots.Prefetch(pair.hash); }
    // True if the pair is new, and then held.
    bool Add(const Pair& pair) {
        Pair& slot = m_slots.FindOrFree(
            pair.hash, [&](const Pair& s) { return s.word == pair.word && s.entry == pair.entry; });
        if (slot.word)
            return false;
        m_slots.Fill(slot, pair);
        return true;
    }

private:
    CGrowingSlots<Pair> m_slots;
};

// One table of every piece, put together into the caller's, as merging the pieces' tables
// one after another in text order would: the first entry for each word without regard to
// case, in the order they first came, each with its distinct followers in the order they
// first came. The work is parted among threads by the words' hashes, in four steps with
// everything else read only:
// 1. the distinct spellings, parted by their exact hash, are copied into pools of the
//    assembled table, and each piece's spellings are mapped to those copies;
// 2. the distinct entries, parted by their folded hash, and each one's distinct followers;
// 3. each piece in turn, the places of its first entries in the table, and of their
//    followers;
// 4. the entries and followers written there.
class CTableAssembler {
public:
    struct Piece {
        const CWordTable* table; // its spellings
        const CTableOutline* outline;
    };

    CTableAssembler(CWordTable& table, std::vector<Piece> pieces, unsigned parts)
        : m_table(table), m_pieces(std::move(pieces)), m_parts(parts), m_pools(parts),
          m_built(parts), m_copies(m_pieces.size()) {
        for (std::size_t i = 0; i < m_pieces.size(); ++i)
            m_copies[i].resize(m_pieces[i].outline->spellingHash.size());
    }

    void CopySpellings(unsigned part) {
        const std::size_t pieces = m_pieces.size();
        const std::size_t expected =
            PartGuess([](const CTableOutline& o) { return o.spellingHash.size(); });
        CSpellingPool& pool = m_pools[part];
        CWordSlots copied(expected);
        for (std::size_t n = 0; n < pieces; ++n) {
            // Each thread begins at a piece of its own, so that they write apart.
            const std::size_t i = (part + n) % pieces;
            const std::vector<std::uint32_t>& hashes = m_pieces[i].outline->spellingHash;
            const CSpelling* const* words = CTableAccess::Spellings(*m_pieces[i].table);
            std::vector<const CSpelling*>& copies = m_copies[i];
            // Each slot fetched a few ahead of its spelling, so that the misses overlap.
            constexpr std::size_t kAhead = 8;
            const auto nextOfPart = [&](std::uint32_t from) {
                while (from < hashes.size() && PartOf(hashes[from], m_parts) != part)
                    ++from;
                return from;
            };
            std::vector<std::uint32_t> ids;
            for (std::uint32_t id = nextOfPart(0); id < hashes.size(); id = nextOfPart(id + 1))
                ids.push_back(id);
            for (std::size_t k = 0; k < ids.size(); ++k) {
                if (k + kAhead < ids.size()) {
                    copied.Prefetch(hashes[ids[k + kAhead]]);
                    __builtin_prefetch(words[ids[k + kAhead]]);
                }
                const std::uint32_t id = ids[k];
                const std::uint32_t hash = hashes[id];
                const std::string_view text = words[id]->Text();
                WordSlot& slot = copied.Find(
                    hash, [&](const CSpelling* copy) { return EqualExact(copy->Text(), text); });
                const CSpelling* copy = slot.word;
                if (!copy) {
                    copy = &pool.At(pool.AddNew(text));
                    copied.Fill(slot, {copy, hash, 0});
                }
                copies[id] = copy;
            }
        }
    }

    void FindEntries(unsigned part) {
        const std::size_t pieces = m_pieces.size();
        Part& built = m_built[part];
        const std::size_t expectedEntries =
            PartGuess([](const CTableOutline& o) { return o.entryWord.size(); });
        const std::size_t expectedPairs =
            PartGuess([](const CTableOutline& o) { return o.followerWord.size(); });
        built.entries.reserve(expectedEntries);
        built.pairs.reserve(expectedPairs);
        built.pieceStart.resize(pieces + 1);
        CWordSlots entries(expectedEntries);
        CPairs pairs(expectedPairs);
        struct Found {
            std::uint32_t place;
            std::uint32_t hash;
            const CSpelling* word;
            std::uint32_t entry;
        };
        std::vector<Found> found;
        std::vector<CPairs::Pair> links;
        for (std::size_t i = 0; i < pieces; ++i) {
            built.pieceStart[i] = static_cast<std::uint32_t>(built.entries.size());
            const CTableOutline& outline = *m_pieces[i].outline;
            const std::vector<const CSpelling*>& copies = m_copies[i];
            found.clear();
            for (std::uint32_t place = 0; place < outline.entryHash.size(); ++place)
                if (PartOf(outline.entryHash[place], m_parts) == part)
                    found.push_back(
                        {place, outline.entryHash[place], copies[outline.entryWord[place]], 0});
            // Each slot fetched a few ahead, so that the misses overlap.
            constexpr std::size_t kAhead = 8;
            for (std::size_t k = 0; k < found.size(); ++k) {
                if (k + kAhead < found.size())
                    entries.Prefetch(found[k + kAhead].hash);
                Found& f = found[k];
                WordSlot& slot = entries.Find(f.hash, [&](const CSpelling* word) {
                    return word == f.word || EqualFolded(word->Text(), f.word->Text());
                });
                if (slot.word) {
                    f.entry = slot.id;
                    continue;
                }
                f.entry = static_cast<std::uint32_t>(built.entries.size());
                built.entries.push_back(Entry{f.place, f.hash, f.word, 0, 0, 0});
                entries.Fill(slot, {f.word, f.hash, f.entry});
            }
            // Then their followers, with the pairs' slots fetched a few ahead, so that the
            // misses overlap.
            links.clear();
            for (const Found& f : found)
                for (std::uint32_t k = outline.followerStart[f.place];
                     k < outline.followerStart[f.place + 1]; ++k)
                    links.push_back(CPairs::Of(f.entry, copies[outline.followerWord[k]]));
            for (std::size_t k = 0; k < links.size(); ++k) {
                if (k + kAhead < links.size())
                    pairs.Prefetch(links[k + kAhead]);
                const CPairs::Pair& link = links[k];
                if (!pairs.Add(link))
                    continue;
                built.pairs.push_back(Pair{link.entry, link.word});
                ++built.entries[link.entry].count;
            }
        }
        built.pieceStart[pieces] = static_cast<std::uint32_t>(built.entries.size());
    }

    // Between the steps, on one thread: where each piece's first entries begin in the table,
    // and their followers.
    void CountPieces() {
        const std::size_t pieces = m_pieces.size();
        m_entryBase.assign(pieces + 1, 0);
        m_followerBase.assign(pieces + 1, 0);
        for (std::size_t i = 0; i < pieces; ++i) {
            std::size_t entries = 0;
            std::size_t followers = 0;
            for (const Part& built : m_built) {
                entries += built.pieceStart[i + 1] - built.pieceStart[i];
                for (std::uint32_t e = built.pieceStart[i]; e < built.pieceStart[i + 1]; ++e)
                    followers += built.entries[e].count;
            }
            m_entryBase[i + 1] = m_entryBase[i] + entries;
            m_followerBase[i + 1] = m_followerBase[i] + followers;
        }
        m_entryHashes.resize(m_entryBase.back());
    }

    std::size_t Entries() const { return m_entryBase.back(); }
    std::size_t Followers() const { return m_followerBase.back(); }

    // The places of the first entries of the pieces that fall to this thread.
    void PlaceEntries(unsigned thread) {
        std::vector<std::uint32_t> next(m_parts);
        for (std::size_t i = thread; i < m_pieces.size(); i += m_parts) {
            for (unsigned p = 0; p < m_parts; ++p)
                next[p] = m_built[p].pieceStart[i];
            auto index = static_cast<std::uint32_t>(m_entryBase[i]);
            auto first = static_cast<std::uint32_t>(m_followerBase[i]);
            const CTableOutline& outline = *m_pieces[i].outline;
            for (std::size_t place = 0; place < outline.entryWord.size(); ++place) {
                const unsigned p = PartOf(outline.entryHash[place], m_parts);
                Part& built = m_built[p];
                if (next[p] == built.pieceStart[i + 1] || built.entries[next[p]].place != place)
                    continue;
                Entry& e = built.entries[next[p]++];
                e.index = index++;
                e.first = first;
                first += e.count;
            }
        }
    }

    // Before the table is written: room for its entries, each thread taking its share.
    void Prepare(unsigned part) { CTableAccess::PrepareEntries(m_table, part, m_parts); }

    void Write(unsigned part) {
        const Part& built = m_built[part];
        for (const Entry& e : built.entries) {
            CTableAccess::PutEntry(m_table, e.index, e.word, e.first, e.count);
            m_entryHashes[e.index] = e.hash;
        }
        CFollowerRecord* followers = CTableAccess::PreparedFollowers(m_table);
        std::vector<std::uint32_t> next(built.entries.size());
        for (std::size_t e = 0; e < next.size(); ++e)
            next[e] = built.entries[e].first;
        for (const Pair& pair : built.pairs) {
            const Entry& e = built.entries[pair.entry];
            const std::uint32_t at = next[pair.entry]++;
            followers[at] = {pair.word, at + 1 == e.first + e.count ? 0u : 1u, e.index};
        }
    }

    void Complete() {
        CTableAccess::Complete(m_table, Entries(), Followers(), m_pools, m_entryHashes.data());
    }

    CWordTable& Table() { return m_table; }

private:
    // A guess at how many distinct ones of what the pieces hold fall to a part: the largest
    // piece's and a quarter of the rest, since neighbouring pieces share most of their words.
    // Sizing for all that the pieces hold touched far more memory than the parts end with.
    template <class Count> std::size_t PartGuess(const Count& count) const {
        std::size_t all = 0;
        std::size_t largest = 0;
        for (const Piece& piece : m_pieces) {
            all += count(*piece.outline);
            largest = std::max(largest, count(*piece.outline));
        }
        return (largest + (all - largest) / 4) / m_parts + 16;
    }

    struct Entry {
        std::uint32_t place; // in its piece's table
        std::uint32_t hash;  // folded
        const CSpelling* word;
        std::uint32_t count; // distinct followers
        std::uint32_t index; // in the assembled table
        std::uint32_t first; // of its followers there
    };
    struct Pair {
        std::uint32_t entry; // the part's
        const CSpelling* word;
    };
    // A part's distinct entries in the order they first came, and their distinct pairs.
    struct Part {
        std::vector<Entry> entries;
        std::vector<Pair> pairs;
        std::vector<std::uint32_t> pieceStart; // the first entry first seen in each piece
    };

    CWordTable& m_table;
    std::vector<Piece> m_pieces;
    const unsigned m_parts;
    std::vector<CSpellingPool> m_pools;
    std::vector<Part> m_built;
    std::vector<std::size_t> m_entryBase;
    std::vector<std::size_t> m_followerBase;
    std::vector<std::uint32_t> m_entryHashes;            // the table's, by entry, for its index
    std::vector<std::vector<const CSpelling*>> m_copies; // each piece's, by its ids
};

} // namespace

// Merging the pieces one into another instead took as long as learning them on one thread
// (row "pieces' tables assembled on every thread" of detail/README.md).
void AssembleTables(const std::array<CWordTable*, kTableKinds>& into,
                    std::vector<std::unique_ptr<LearnedPiece>>& pieces, CWorkerPool& pool) {
    const unsigned parts = pool.Jobs();
    std::vector<std::unique_ptr<CTableAssembler>> tables;
    for (std::size_t t = 0; t < kTableKinds; ++t) {
        std::vector<CTableAssembler::Piece> of;
        of.reserve(pieces.size());
        for (const auto& piece : pieces)
            of.push_back({&piece->Table(t), &piece->outlines[t]});
        tables.push_back(std::make_unique<CTableAssembler>(*into[t], std::move(of), parts));
    }
    const auto each = [&](auto step) {
        pool.ForEach(parts, [&](unsigned part) {
            for (const auto& table : tables)
                step(*table, part);
        });
    };
    try {
        each([](CTableAssembler& table, unsigned part) { table.CopySpellings(part); });
        // The pieces' spellings are read no more: each thread gives back its share.
        pool.ForEach(parts, [&](unsigned part) {
            for (std::size_t i = part; i < pieces.size(); i += parts)
                pieces[i]->ReleaseTables();
            for (const auto& table : tables)
                table->FindEntries(part);
        });
        for (const auto& table : tables) {
            table->CountPieces();
            CTableAccess::Prepare(table->Table(), table->Entries(), table->Followers());
        }
        each([](CTableAssembler& table, unsigned part) {
            table.Prepare(part);
            table.PlaceEntries(part);
        });
        each([](CTableAssembler& table, unsigned part) { table.Write(part); });
        // Indexing the entries, a table on each thread.
        pool.ForEach(static_cast<unsigned>(kTableKinds),
                     [&](unsigned t) { tables[t]->Complete(); });
    } catch (...) {
        // They were empty, and hold nothing learned when this fails.
        for (CWordTable* table : into)
            table->Clear();
        throw;
    }
    pieces.clear();
}

} // namespace parrotix::detail
