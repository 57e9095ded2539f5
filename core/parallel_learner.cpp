#include "parallel_learner.h"

#include "detail/flat_array.h"
#include "detail/follower_record.h"
#include "detail/hash_index.h"
#include "detail/huge_block_arena.h"
#include "detail/table_assembly.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace parrotix {

using detail::kTableKinds;

namespace {

// Pieces are cut at least this far apart, and at most this far when the text allows: a
// piece's tables hold most of the words of its neighbours again, so fewer, larger pieces
// leave less to merge, while smaller ones keep every thread busy to the end.
constexpr std::size_t kMinPiece = std::size_t{256} << 10;
constexpr std::size_t kMaxPiece = std::size_t{4} << 20;
// In one round of pieces handed over as they are read, each piece is cut this much smaller
// than the one before: it is handed over later, by as long as reading it took, and learning a
// piece takes about twenty times as long as reading it, so that the pieces end about
// together. A text fed in place is cut even.
constexpr std::size_t kShrinkBy = 20;
// Without a size announced.
constexpr std::size_t kDefaultPiece = std::size_t{1} << 20;
// Smaller texts are learned on the calling thread alone, where starting the threads and
// assembling their tables would cost about what they save. From the KJV's size up they pay:
// learning it (4.3 MB) took 44.8 ms, against 55.7 ms on one thread.
constexpr std::size_t kParallelFrom = std::size_t{2} << 20;
// A piece that grows this many later pieces beyond its size without a place to cut it is
// learned on the calling thread, and so is the text after it up to the next such place.
constexpr std::size_t kMaxUncut = 3;
// Bytes copied at a time, so that a large Feed is cut as it goes.
constexpr std::size_t kSlice = std::size_t{128} << 10;
// How far back a search for a cut looks into what the last search saw.
constexpr std::size_t kCutContext = std::size_t{4} << 10;

// Piece buffers in huge pages: the whole text passes through them, and faulting in fresh
// memory 4 KiB at a time took most of the calling thread's time (it read the whole
// dictionary text in 55-65 ms).
template <class T> struct CHugePageAllocator {
    using value_type = T;
    CHugePageAllocator() = default;
    template <class U> CHugePageAllocator(const CHugePageAllocator<U>&) {}
    // Through the core's resource for big arrays, which is stateless: any of these frees what
    // another took.
    T* allocate(std::size_t count) {
        return static_cast<T*>(detail::HugePageResource()->allocate(count * sizeof(T), alignof(T)));
    }
    void deallocate(T* block, std::size_t count) {
        detail::HugePageResource()->deallocate(block, count * sizeof(T), alignof(T));
    }
    template <class U> bool operator==(const CHugePageAllocator<U>&) const { return true; }
};
using PieceText = std::basic_string<char, std::char_traits<char>, CHugePageAllocator<char>>;

struct Tables {
    CWordTable first;
    CWordTable mid;
    CWordTable last;
};

// Text that begins where learning on is learning a new text, with the places in it where a
// text ends.
struct Piece {
    std::size_t index = 0;
    std::string_view text; // in buffer, or in the text's block
    PieceText buffer;      // empty for a piece in the block
    std::vector<std::size_t> ends;
};

// Feeds the piece's texts; the last is left open, since the piece ends where a text may be
// cut.
void Learn(CLearner& learner, const Piece& piece) {
    const std::string_view text = piece.text;
    std::size_t from = 0;
    for (const std::size_t end : piece.ends) {
        learner.Feed(text.substr(from, end - from));
        learner.Finish();
        from = end;
    }
    if (from < text.size())
        learner.Feed(text.substr(from));
}

// The part of the hash space a hash falls in: its high bits, which the indexes' homes leave
// alone.
unsigned PartOf(std::uint32_t hash, unsigned parts) {
    return static_cast<unsigned>((std::uint64_t{hash} * parts) >> 32);
}

// A piece's table's spellings and first entries by the part of the hash space each falls in,
// in their order, sorted out on the piece's thread, and room for its spellings' copies.
// Each thread of the assembly looking through them all for its own took a third of its
// copying and finding, and making the room for the copies on the calling thread up to 1 ms.
struct PartedIds {
    std::vector<std::uint32_t> spellings;     // ids, a part's after another's
    std::vector<std::uint32_t> spellingStart; // where each part's begin; one more
    std::vector<std::uint32_t> entries;       // places in the table, likewise
    std::vector<std::uint32_t> entryStart;
    std::vector<const detail::CSpelling*> copies; // by id, as the assembly copies them
};

// Indexes of the hashes by part, each part's in order, and where each part's begin.
void SortByPart(const std::vector<std::uint32_t>& hashes, unsigned parts,
                std::vector<std::uint32_t>& ids, std::vector<std::uint32_t>& start) {
    start.assign(parts + 1, 0);
    for (const std::uint32_t hash : hashes)
        ++start[PartOf(hash, parts) + 1];
    for (unsigned p = 0; p < parts; ++p)
        start[p + 1] += start[p];
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    ids.resize(hashes.size());
    for (std::size_t i = 0; i < hashes.size(); ++i)
        ids[next[PartOf(hashes[i], parts)]++] = static_cast<std::uint32_t>(i);
}

void PartIds(const detail::CTableOutline& outline, unsigned parts, PartedIds& parted) {
    SortByPart(outline.spellingHash, parts, parted.spellings, parted.spellingStart);
    SortByPart(outline.entryHash, parts, parted.entries, parted.entryStart);
    parted.copies.resize(outline.spellingHash.size());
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
    detail::COpenIndex<Slot, Slot{}, true> m_slots;
    std::size_t m_count = 0;
};

// A word by its hash, with an id; the word rides in the slot, so that a match of the same
// spelling, the common one, reads nothing else.
struct WordSlot {
    const detail::CSpelling* word = nullptr; // null in a free slot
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
    const detail::CSpelling* word = nullptr; // null in a free slot
    std::uint32_t entry = 0;
    std::uint32_t hash = 0;
    bool operator==(const PairSlot&) const = default;
};

// The distinct pairs of entry and follower.
class CPairs {
public:
    using Pair = PairSlot;
    static Pair Of(std::uint32_t entry, const detail::CSpelling* word) {
        return {word, entry, detail::HashPair(entry, detail::SpellingKey(word))};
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
        const detail::CTableOutline* outline;
        PartedIds* parted; // by as many parts as the assembler's
    };

    CTableAssembler(CWordTable& table, std::vector<Piece> pieces, unsigned parts)
        : m_table(table), m_pieces(std::move(pieces)), m_parts(parts), m_pools(parts),
          m_built(parts) {
        for ([[maybe_unused]] const Piece& piece : m_pieces)
            assert(piece.parted->spellingStart.size() == std::size_t{parts} + 1 &&
                   piece.parted->entryStart.size() == std::size_t{parts} + 1);
    }

    void CopySpellings(unsigned part) {
        const std::size_t pieces = m_pieces.size();
        const std::size_t expected =
            PartGuess([](const detail::CTableOutline& o) { return o.spellingHash.size(); });
        detail::CSpellingPool& pool = m_pools[part];
        CWordSlots copied(expected);
        for (std::size_t n = 0; n < pieces; ++n) {
            // Each thread begins at a piece of its own, so that they write apart.
            const std::size_t i = (part + n) % pieces;
            const std::vector<std::uint32_t>& hashes = m_pieces[i].outline->spellingHash;
            const detail::CSpelling* const* words =
                detail::CTableAssembly::Spellings(*m_pieces[i].table);
            PartedIds& parted = *m_pieces[i].parted;
            std::vector<const detail::CSpelling*>& copies = parted.copies;
            const std::span<const std::uint32_t> ids(
                parted.spellings.data() + parted.spellingStart[part],
                parted.spellingStart[part + 1] - parted.spellingStart[part]);
            // Each slot and each piece's spelling, which another thread wrote, fetched a few
            // ahead, so that the misses overlap: the spellings too took this step from 2.1 ms
            // to 1.8 ms on the dictionary's first 4 MB.
            constexpr std::size_t kAhead = 8;
            for (std::size_t k = 0; k < ids.size(); ++k) {
                if (k + kAhead < ids.size()) {
                    copied.Prefetch(hashes[ids[k + kAhead]]);
                    __builtin_prefetch(words[ids[k + kAhead]]);
                }
                const std::uint32_t id = ids[k];
                const std::uint32_t hash = hashes[id];
                const std::string_view text = words[id]->Text();
                WordSlot& slot = copied.Find(hash, [&](const detail::CSpelling* copy) {
                    return detail::EqualExact(copy->Text(), text);
                });
                const detail::CSpelling* copy = slot.word;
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
            PartGuess([](const detail::CTableOutline& o) { return o.entryWord.size(); });
        const std::size_t expectedPairs =
            PartGuess([](const detail::CTableOutline& o) { return o.followerWord.size(); });
        built.entries.reserve(expectedEntries);
        built.pairs.reserve(expectedPairs);
        built.pieceStart.resize(pieces + 1);
        CWordSlots entries(expectedEntries);
        CPairs pairs(expectedPairs);
        struct Found {
            std::uint32_t place;
            std::uint32_t hash;
            const detail::CSpelling* word;
            std::uint32_t entry;
        };
        std::vector<Found> found;
        std::vector<CPairs::Pair> links;
        for (std::size_t i = 0; i < pieces; ++i) {
            built.pieceStart[i] = static_cast<std::uint32_t>(built.entries.size());
            const detail::CTableOutline& outline = *m_pieces[i].outline;
            const PartedIds& parted = *m_pieces[i].parted;
            const std::vector<const detail::CSpelling*>& copies = parted.copies;
            found.clear();
            for (std::uint32_t k = parted.entryStart[part]; k < parted.entryStart[part + 1]; ++k) {
                const std::uint32_t place = parted.entries[k];
                found.push_back(
                    {place, outline.entryHash[place], copies[outline.entryWord[place]], 0});
            }
            // Each slot fetched a few ahead, so that the misses overlap.
            constexpr std::size_t kAhead = 8;
            for (std::size_t k = 0; k < found.size(); ++k) {
                if (k + kAhead < found.size())
                    entries.Prefetch(found[k + kAhead].hash);
                Found& f = found[k];
                WordSlot& slot = entries.Find(f.hash, [&](const detail::CSpelling* word) {
                    return word == f.word || detail::EqualFolded(word->Text(), f.word->Text());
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
            const detail::CTableOutline& outline = *m_pieces[i].outline;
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
    void Prepare(unsigned part) { detail::CTableAssembly::PrepareEntries(m_table, part, m_parts); }

    void Write(unsigned part) {
        const Part& built = m_built[part];
        for (const Entry& e : built.entries) {
            detail::CTableAssembly::PutEntry(m_table, e.index, e.word, e.first, e.count);
            m_entryHashes[e.index] = e.hash;
        }
        detail::CFollowerRecord* followers = detail::CTableAssembly::PreparedFollowers(m_table);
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
        detail::CTableAssembly::Complete(m_table, Entries(), Followers(), m_pools,
                                         m_entryHashes.data());
    }

    CWordTable& Table() { return m_table; }

private:
    // A guess at how many distinct ones of what the pieces hold fall to a part: the largest
    // piece's and a quarter of the rest, since neighbouring pieces share most of their words.
    // Sizing for all that the pieces hold touched far more memory than the parts end with:
    // learning the KJV took 9,200 page faults instead of 7,200, and the dictionary's first
    // 16 MB a peak of 113 MB instead of 103 MB, though no more time.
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
        const detail::CSpelling* word;
        std::uint32_t count; // distinct followers
        std::uint32_t index; // in the assembled table
        std::uint32_t first; // of its followers there
    };
    struct Pair {
        std::uint32_t entry; // the part's
        const detail::CSpelling* word;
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
    std::vector<detail::CSpellingPool> m_pools;
    std::vector<Part> m_built;
    std::vector<std::size_t> m_entryBase;
    std::vector<std::size_t> m_followerBase;
    std::vector<std::uint32_t> m_entryHashes; // the table's, by entry, for its index
};

} // namespace

class CParallelLearner::CState {
public:
    CState(CWordTable& first, CWordTable& mid, CWordTable& last,
           const ParallelLearnerOptions& options)
        : m_tables{&first, &mid, &last}, m_main(std::make_unique<CLearner>(first, mid, last)),
          m_jobs(std::max(1u, options.jobs)), m_fixedPieceBytes(options.pieceBytes),
          m_pieceBytes(options.pieceBytes ? options.pieceBytes : kParallelFrom),
          m_laterPieceBytes(options.pieceBytes ? options.pieceBytes : kDefaultPiece),
          m_maxInFlight(3 * std::size_t{m_jobs} + 2) {
        m_direct = m_jobs == 1;
        m_assemble =
            m_jobs > 1 && first.GetCount() == 0 && mid.GetCount() == 0 && last.GetCount() == 0;
    }

    ~CState() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_work.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    bool ExpectBytes(std::size_t bytes) {
        if (m_threads.empty()) {
            // A small text with nothing before it handed over is learned here as it comes.
            if (!m_fixedPieceBytes && !m_direct && m_piece.text.empty() && bytes < kParallelFrom)
                m_oneThread = m_direct = true;
            // Only the calling thread's own learner may be sized, before the threads take it;
            // one that the assembly replaces needs no room.
            if (m_direct || !m_assemble)
                m_main->ExpectBytes(bytes);
        }
        if (!m_fixedPieceBytes) {
            // Two rounds of pieces for each thread, so that a slow piece holds up less of the
            // end; one where two would be smaller than the least piece, the first of pieces
            // that shrink by kShrinkBy and add up to the text.
            std::size_t share = bytes / (2 * std::size_t{m_jobs});
            m_shrinking = share < kMinPiece;
            if (m_shrinking) {
                const double shrink = 1.0 - 1.0 / kShrinkBy;
                share = static_cast<std::size_t>(static_cast<double>(bytes) * (1.0 - shrink) /
                                                 (1.0 - std::pow(shrink, m_jobs)));
            }
            SetPieceBytes(share);
        }
        // Made with the first bytes that need it, which a text fed in place never does.
        m_blockBytes = !m_direct && !m_block && m_piece.text.empty() &&
                               bytes <= m_maxInFlight * m_laterPieceBytes
                           ? bytes
                           : 0;
        return m_blockBytes != 0;
    }

    void FeedInPlace(std::string_view text) {
        Rethrow();
        m_blockBytes = 0;
        // Every piece can be handed over at once, so that one round of them is best cut even.
        if (m_shrinking && !m_fixedPieceBytes && m_submitted == 0 && m_piece.text.empty()) {
            m_shrinking = false;
            SetPieceBytes(text.size() / m_jobs);
        }
        m_inPlace = true;
        Feed(text);
        m_inPlace = false;
    }

    void Feed(std::string_view text) {
        Rethrow();
        if (m_direct) {
            if (m_jobs == 1 || m_noThreads || m_oneThread)
                return Main().Feed(text);
            // Back to pieces from the last place the text itself shows a cut.
            const std::size_t cut = LastCut(text, false);
            if (cut == 0)
                return Main().Feed(text);
            Main().Feed(text.substr(0, cut));
            m_direct = false;
            text.remove_prefix(cut);
        }
        while (!text.empty()) {
            if (m_direct)
                return Feed(text);
            // Up to the piece's size, so that pieces come out of about that size.
            const std::size_t filled = m_piece.text.size();
            const std::string_view slice = text.substr(
                0, filled < m_pieceBytes ? std::min(kSlice, m_pieceBytes - filled) : kSlice);
            text.remove_prefix(slice.size());
            Append(slice);
            if (m_piece.text.size() >= m_pieceBytes && !CutAndSubmit() &&
                m_piece.text.size() >= m_pieceBytes + kMaxUncut * m_laterPieceBytes)
                LearnHere();
        }
    }

    void Finish() {
        Rethrow();
        if (m_direct) {
            Main().Finish();
            m_oneThread = false;
            m_direct = m_jobs == 1 || m_noThreads;
            return;
        }
        const std::size_t open = m_piece.ends.empty() ? 0 : m_piece.ends.back();
        if (m_piece.text.size() > open)
            m_piece.ends.push_back(m_piece.text.size());
        if (m_piece.text.size() >= m_pieceBytes)
            Submit(m_piece.text.size());
    }

    void Wait() {
        Rethrow();
        if (m_jobs == 1)
            return;
        assert(m_direct || m_piece.text.size() == (m_piece.ends.empty() ? 0 : m_piece.ends.back()));
        if (m_threads.empty()) {
            // Small enough for one thread.
            Learn(Main(), m_piece);
            ReturnBuffer(std::move(m_piece.buffer));
            m_piece = Piece{};
        } else {
            if (!m_piece.text.empty())
                Submit(m_piece.text.size());
            Settle(true);
        }
        Main().Finish();
    }

    void Rethrow() {
        const std::lock_guard lock(m_mutex);
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    // Pieces of a little over the share, since a piece ends at its last place to cut, which
    // left a last piece of a few bytes.
    void SetPieceBytes(std::size_t share) {
        m_laterPieceBytes = std::clamp(share + share / 32, kMinPiece, kMaxPiece);
        // A large text need not wait to be seen large.
        if (m_threads.empty())
            m_pieceBytes = m_laterPieceBytes;
    }

    // Cuts the piece at its last place to cut and hands over what is before it; false if it
    // has none that the last search did not see.
    bool CutAndSubmit() {
        const std::size_t open = m_piece.ends.empty() ? 0 : m_piece.ends.back();
        const std::size_t from =
            std::max(open, m_searched > kCutContext ? m_searched - kCutContext : 0);
        const std::string_view text = m_piece.text.substr(from);
        std::size_t cut = LastCut(text, from == open);
        if (cut)
            cut += from;
        else if (open > 0)
            cut = open;
        if (cut == 0) {
            m_searched = m_piece.text.size();
            return false;
        }
        Submit(cut);
        return true;
    }

    // Hands over the piece's first bytes; the rest begins the next piece.
    void Submit(std::size_t cut) {
        StartThreads();
        if (m_threads.empty())
            return LearnHere(); // none could be had
        auto piece = std::make_unique<Piece>();
        std::swap(*piece, m_piece);
        if (cut < piece->text.size()) {
            const std::string_view rest = piece->text.substr(cut);
            if (piece->buffer.empty()) {
                m_piece.text = rest; // in the block, where it goes on
            } else {
                m_piece.buffer = TakeBuffer();
                m_piece.buffer.assign(rest);
                m_piece.text = m_piece.buffer;
                piece->buffer.resize(cut);
            }
            piece->text = piece->text.substr(0, cut);
        }
        m_searched = 0;
        if (m_shrinking)
            m_laterPieceBytes =
                std::max(kMinPiece / 2, m_laterPieceBytes - m_laterPieceBytes / kShrinkBy);
        m_pieceBytes = m_laterPieceBytes;
        bool full = false;
        {
            const std::lock_guard lock(m_mutex);
            full = m_assemble && Unmerged() >= m_maxInFlight;
        }
        // Pieces are kept for the assembly only up to the limit; the rest merge.
        if (full)
            Settle();
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [&] { return m_error || Unmerged() < m_maxInFlight; });
        if (m_error)
            std::rethrow_exception(m_error);
        piece->index = m_submitted++;
        m_queue.push_back(std::move(piece));
        lock.unlock();
        m_work.notify_one();
    }

    // The text goes on without a place to cut it: the calling thread learns it, once the
    // threads have merged all before it.
    void LearnHere() {
        Settle();
        Learn(Main(), m_piece);
        ReturnBuffer(std::move(m_piece.buffer));
        m_piece = Piece{};
        m_searched = 0;
        m_direct = true;
    }

    // The calling thread, with nothing to feed meanwhile, learns and merges as the threads do.
    void Drain() {
        std::unique_lock lock(m_mutex);
        while (!m_error && !AllMerged()) {
            try {
                if (TakeWork(lock))
                    continue;
            } catch (...) {
                if (lock.owns_lock())
                    lock.unlock();
                Fail(std::current_exception());
                lock.lock();
                continue;
            }
            m_done.wait(lock);
        }
        if (m_error)
            std::rethrow_exception(m_error);
    }

    void StartThreads() {
        if (!m_threads.empty() || m_noThreads)
            return;
        // The calling thread is the last of the jobs: it cuts the text meanwhile, then learns
        // and assembles with the others.
        for (unsigned i = 1; i < m_jobs; ++i) {
            try {
                m_threads.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                break; // fewer threads, or none
            }
        }
        m_noThreads = m_threads.empty();
    }

    // A text that the pieces in flight could hold whole anyway is copied into one block, and
    // its pieces are cut from there, rather than each copied into a buffer of its own and its
    // rest copied again: learn of the KJV took 0.91x as long, of the dictionary's first 4 MB
    // 0.97x (medians of 15 alternating pairs).
    void MakeBlock(std::size_t bytes) {
        try {
            m_block = std::make_unique<PieceText>();
            m_block->reserve(bytes);
        } catch (const std::bad_alloc&) {
            m_block.reset(); // a hint only
        }
    }

    // The next bytes of the piece being filled: in the block while it has room for them;
    // then, and without one, in a buffer of the piece's own.
    void Append(std::string_view slice) {
        if (m_inPlace && m_piece.buffer.empty() &&
            (m_piece.text.empty() || m_piece.text.data() + m_piece.text.size() == slice.data())) {
            const char* const start = m_piece.text.empty() ? slice.data() : m_piece.text.data();
            m_piece.text = std::string_view(start, m_piece.text.size() + slice.size());
            return;
        }
        if (m_blockBytes) {
            MakeBlock(m_blockBytes);
            m_blockBytes = 0;
        }
        if (m_piece.buffer.empty() && m_block) {
            PieceText& block = *m_block;
            const bool inBlock =
                m_piece.text.empty() ||
                m_piece.text.data() + m_piece.text.size() == block.data() + block.size();
            if (inBlock && slice.size() <= block.capacity() - block.size()) {
                const std::size_t start =
                    m_piece.text.empty()
                        ? block.size()
                        : static_cast<std::size_t>(m_piece.text.data() - block.data());
                block.append(slice);
                m_piece.text = std::string_view(block).substr(start);
                return;
            }
        }
        // A buffer from TakeBuffer is never one of a string's own few bytes, which would move
        // with the piece and leave its view behind.
        if (m_piece.buffer.empty()) {
            m_piece.buffer = TakeBuffer();
            m_piece.buffer.assign(m_piece.text);
        }
        m_piece.buffer.append(slice);
        m_piece.text = m_piece.buffer;
    }

    PieceText TakeBuffer() {
        PieceText buffer;
        {
            const std::lock_guard lock(m_mutex);
            if (!m_buffers.empty()) {
                buffer = std::move(m_buffers.back());
                m_buffers.pop_back();
            }
        }
        buffer.clear();
        buffer.reserve(m_pieceBytes + kSlice);
        return buffer;
    }

    // Kept for the next piece: its pages are already faulted in.
    void ReturnBuffer(PieceText buffer) {
        if (buffer.capacity() < kSlice)
            return; // a piece's in the block
        const std::lock_guard lock(m_mutex);
        if (m_buffers.size() < std::size_t{m_jobs} + 2)
            m_buffers.push_back(std::move(buffer));
    }

    // Pieces next to each other in the text, learned and merged into one learner's tables.
    struct Segment {
        std::size_t end = 0;                                     // one past its last piece
        std::size_t bytes = 0;                                   // of text
        std::unique_ptr<Tables> tables;                          // none for the first: the caller's
        std::unique_ptr<CLearner> learner;                       // none for the first: m_main
        std::array<detail::CTableOutline, kTableKinds> outlines; // for the assembly
        std::array<PartedIds, kTableKinds> parted;               // likewise
        bool busy = true; // a thread is at it, outside the lock
    };
    using Segments = std::map<std::size_t, Segment>; // by first piece

    CLearner& LearnerOf(Segments::iterator segment) {
        return segment->second.learner ? *segment->second.learner : *m_main;
    }

    // The calling thread's way to the caller's tables: what the threads learned is in them.
    CLearner& Main() {
        if (m_assemble)
            Settle();
        return *m_main;
    }

    // Waits for the threads; pieces kept for the assembly are assembled into the tables.
    // allFed: no piece is left to hand over.
    void Settle(bool allFed = false) {
        Drain();
        // Every piece in the block is learned.
        if (allFed)
            m_block.reset();
        if (!m_assemble)
            return;
        if (!m_segments.empty()) {
            Assemble();
            // The tables changed behind the caller's learner's back: a new one knows them.
            m_main = std::make_unique<CLearner>(*m_tables[0], *m_tables[1], *m_tables[2]);
        }
        const std::lock_guard lock(m_mutex);
        m_segments.clear();
        m_assemble = false;
        m_mainIndex = m_submitted;
    }

    // Merging the pieces in text order into empty tables, as MergeTables would, but on
    // every thread (CTableAssembler). Merging them one into another instead took as long as
    // learning them on one thread, and appending what threads had deduplicated, in order on
    // one thread, longer than learning them on eight.
    void Assemble() {
        std::vector<std::unique_ptr<CTableAssembler>> tables;
        for (std::size_t t = 0; t < kTableKinds; ++t) {
            std::vector<CTableAssembler::Piece> pieces;
            pieces.reserve(m_segments.size());
            for (auto& [first, segment] : m_segments) {
                const CWordTable* kept[] = {&segment.tables->first, &segment.tables->mid,
                                            &segment.tables->last};
                pieces.push_back({kept[t], &segment.outlines[t], &segment.parted[t]});
            }
            tables.push_back(
                std::make_unique<CTableAssembler>(*m_tables[t], std::move(pieces), m_jobs));
        }
        const auto each = [&](auto step) {
            OnWorkers(m_jobs, [&](unsigned part) {
                for (const auto& table : tables)
                    step(*table, part);
            });
        };
        try {
            each([](CTableAssembler& table, unsigned part) { table.CopySpellings(part); });
            // The pieces' tables are read no more: each thread gives back its share.
            std::vector<std::unique_ptr<Tables>*> kept;
            for (auto& [first, segment] : m_segments)
                kept.push_back(&segment.tables);
            OnWorkers(m_jobs, [&](unsigned part) {
                for (std::size_t i = part; i < kept.size(); i += m_jobs)
                    kept[i]->reset();
                for (const auto& table : tables)
                    table->FindEntries(part);
            });
            for (const auto& table : tables) {
                table->CountPieces();
                detail::CTableAssembly::Prepare(table->Table(), table->Entries(),
                                                table->Followers());
            }
            // The follower arrays are fresh memory. Faulted in by the writes of every thread at
            // once, each huge page held up all of them; faulted in first, each 2 MiB on a thread
            // of its own, writing the dictionary's first 4 MB took 1.0 ms instead of 1.9 ms.
            std::vector<std::pair<std::byte*, std::size_t>> fresh;
            for (const auto& table : tables) {
                auto* const followers = reinterpret_cast<std::byte*>(
                    detail::CTableAssembly::PreparedFollowers(table->Table()));
                const std::size_t bytes = table->Followers() * sizeof(detail::CFollowerRecord);
                for (std::size_t at = 0; at < bytes; at += detail::kHugePage)
                    fresh.emplace_back(followers + at, std::min(detail::kHugePage, bytes - at));
            }
            OnWorkers(m_jobs, [&](unsigned part) {
                for (std::size_t c = part; c < fresh.size(); c += m_jobs)
                    detail::FaultIn(fresh[c].first, fresh[c].second);
                for (const auto& table : tables) {
                    table->Prepare(part);
                    table->PlaceEntries(part);
                }
            });
            each([](CTableAssembler& table, unsigned part) { table.Write(part); });
            // Indexing the entries, a table on each thread.
            OnWorkers(static_cast<unsigned>(kTableKinds),
                      [&](unsigned t) { tables[t]->Complete(); });
        } catch (...) {
            // They were empty, and hold nothing learned when this fails.
            for (CWordTable* table : m_tables)
                table->Clear();
            throw;
        }
    }

    // Two neighbours that no thread is at, the first of them to merge: neighbours of about
    // the same size, so that they merge in a tree and the first segment's large tables
    // take in few, large ones; any two when there is nothing else to do.
    Segments::iterator Mergeable() {
        auto any = m_segments.end();
        for (auto left = m_segments.begin(); left != m_segments.end(); ++left) {
            const auto right = std::next(left);
            if (right == m_segments.end())
                break;
            if (m_assemble)
                break;
            if (left->second.busy || right->second.busy || left->second.end != right->first)
                continue;
            if (2 * right->second.bytes >= left->second.bytes)
                return left;
            if (any == m_segments.end())
                any = left;
        }
        return m_queue.empty() ? any : m_segments.end();
    }

    // What stops a thread (running out of memory) stops them all, and the caller rethrows it.
    void Work() {
        try {
            WorkUntilStopped();
        } catch (...) {
            Fail(std::current_exception());
        }
    }

    void WorkUntilStopped() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_stop)
                return;
            if (m_task && m_taskNext < m_taskCount) {
                const unsigned k = m_taskNext++;
                const auto* task = m_task;
                lock.unlock();
                (*task)(k);
                lock.lock();
                if (++m_taskDone == m_taskCount)
                    m_taskEnded.notify_all();
                continue;
            }
            if (!TakeWork(lock))
                m_work.wait(lock);
        }
    }

    // Under the lock, which it leaves held: merges two neighbours or learns the next piece;
    // false if there is neither to do.
    bool TakeWork(std::unique_lock<std::mutex>& lock) {
        if (const auto left = Mergeable(); left != m_segments.end()) {
            const auto right = std::next(left);
            left->second.busy = right->second.busy = true;
            lock.unlock();
            Segment& from = right->second;
            from.learner->Finish();
            LearnerOf(left).Merge(from.tables->first, from.tables->mid, from.tables->last);
            from.learner.reset();
            from.tables.reset();
            lock.lock();
            left->second.end = right->second.end;
            left->second.bytes += right->second.bytes;
            left->second.busy = false;
            m_segments.erase(right);
            Changed();
            return true;
        }
        if (m_queue.empty())
            return false;
        std::unique_ptr<Piece> piece = std::move(m_queue.front());
        m_queue.erase(m_queue.begin());
        const auto segment = m_segments.try_emplace(piece->index).first;
        segment->second.end = piece->index + 1;
        segment->second.bytes = piece->text.size();
        const bool forAssembly = m_assemble;
        const bool ownLearner = forAssembly || segment->first != m_mainIndex;
        lock.unlock();
        if (ownLearner) {
            Segment& own = segment->second;
            own.tables = std::make_unique<Tables>();
            own.learner =
                std::make_unique<CLearner>(own.tables->first, own.tables->mid, own.tables->last);
            own.learner->ExpectBytes(piece->text.size());
        }
        Learn(LearnerOf(segment), *piece);
        // Kept for the assembly, outlined here on the piece's thread; of the tables only the
        // spellings are read again.
        if (forAssembly) {
            Segment& own = segment->second;
            own.learner->FinishUnindexed();
            own.learner.reset();
            CWordTable* tables[] = {&own.tables->first, &own.tables->mid, &own.tables->last};
            for (std::size_t t = 0; t < kTableKinds; ++t) {
                detail::CTableAssembly::Outline(*tables[t], own.outlines[t]);
                PartIds(own.outlines[t], m_jobs, own.parted[t]);
                detail::CTableAssembly::KeepOnlySpellings(*tables[t]);
            }
        }
        ReturnBuffer(std::move(piece->buffer));
        lock.lock();
        segment->second.busy = false;
        Changed();
        return true;
    }

    // Runs work(k) for each k below count on the learner's threads, which are idle between
    // the texts' pieces, and on the calling one; rethrows the first error once all are done.
    // Starting threads for each step of the assembly instead took a few milliseconds of the
    // dictionary's first 4 MB.
    template <class Work> void OnWorkers(unsigned count, const Work& work) {
        std::vector<std::exception_ptr> errors(count);
        const std::function<void(unsigned)> run = [&](unsigned k) {
            try {
                work(k);
            } catch (...) {
                errors[k] = std::current_exception();
            }
        };
        std::unique_lock lock(m_mutex);
        m_task = &run;
        m_taskCount = count;
        m_taskNext = m_taskDone = 0;
        m_work.notify_all();
        while (m_taskNext < m_taskCount) {
            const unsigned k = m_taskNext++;
            lock.unlock();
            run(k);
            lock.lock();
            ++m_taskDone;
        }
        m_taskEnded.wait(lock, [&] { return m_taskDone == m_taskCount; });
        m_task = nullptr;
        lock.unlock();
        for (const std::exception_ptr& error : errors)
            if (error)
                std::rethrow_exception(error);
    }

    // Under the lock: work for the other threads, room for the caller, or the end.
    void Changed() {
        m_work.notify_all();
        m_room.notify_one();
        m_done.notify_all();
    }

    // Under the lock: pieces handed over that the caller's tables do not hold yet.
    std::size_t Unmerged() const {
        if (m_assemble || m_segments.empty() || m_segments.begin()->first != m_mainIndex)
            return m_submitted - m_mainIndex;
        return m_submitted - m_segments.begin()->second.end;
    }

    // Under the lock: all handed over is in the caller's tables, or learned and waiting for
    // the assembly.
    bool AllMerged() const {
        if (!m_queue.empty())
            return false;
        if (m_assemble)
            return m_segments.size() == m_submitted - m_mainIndex &&
                   std::none_of(m_segments.begin(), m_segments.end(),
                                [](const auto& segment) { return segment.second.busy; });
        if (m_segments.empty())
            return m_submitted == m_mainIndex;
        const auto& first = *m_segments.begin();
        return m_segments.size() == 1 && !first.second.busy && first.first == m_mainIndex &&
               first.second.end == m_submitted;
    }

    void Fail(std::exception_ptr error) {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_error)
                m_error = std::move(error);
            m_stop = true;
        }
        m_work.notify_all();
        m_room.notify_all();
        m_done.notify_all();
    }

    std::array<CWordTable*, kTableKinds> m_tables; // the caller's
    std::unique_ptr<CLearner> m_main; // on them: the first segment's, or the caller's own
    const unsigned m_jobs;
    const std::size_t m_fixedPieceBytes;
    std::size_t m_pieceBytes; // the next piece's
    std::size_t m_laterPieceBytes;
    bool m_shrinking = false;        // each piece smaller than the one before
    const std::size_t m_maxInFlight; // pieces handed over and not yet merged

    // The calling thread's own.
    Piece m_piece; // being filled
    // The text's bytes, for texts that fit; pieces are views of it. It never grows, so that
    // the views stay valid.
    std::unique_ptr<PieceText> m_block;
    std::size_t m_blockBytes = 0; // the block's size, until it is made
    bool m_inPlace = false;       // FeedInPlace is handing its text over
    std::size_t m_searched = 0;   // how much of it the last search for a cut saw
    bool m_direct = false;        // fed straight to m_main
    bool m_oneThread = false;     // and the whole text, which is small
    bool m_noThreads = false;

    std::mutex m_mutex;
    std::condition_variable m_work; // a piece to learn, or stop
    std::condition_variable m_room; // a piece was merged
    std::condition_variable m_done; // the same, for Drain
    // A step of the assembly, whose parts the threads take in turn.
    const std::function<void(unsigned)>* m_task = nullptr;
    unsigned m_taskCount = 0;
    unsigned m_taskNext = 0;
    unsigned m_taskDone = 0;
    std::condition_variable m_taskEnded;
    std::vector<std::unique_ptr<Piece>> m_queue;
    Segments m_segments;
    std::vector<PieceText> m_buffers;
    std::size_t m_submitted = 0;
    std::size_t m_mainIndex = 0; // the first piece m_main's segment holds
    // Into tables that are empty, pieces are not merged but assembled, up to m_maxInFlight.
    bool m_assemble = false;
    bool m_stop = false;
    std::exception_ptr m_error;
    std::vector<std::thread> m_threads;
};

CParallelLearner::CParallelLearner(CWordTable& firstWords, CWordTable& midWords,
                                   CWordTable& lastWords, const ParallelLearnerOptions& options)
    : m_state(std::make_unique<CState>(firstWords, midWords, lastWords, options)) {}

CParallelLearner::~CParallelLearner() = default;

bool CParallelLearner::ExpectBytes(std::size_t bytes) {
    return m_state->ExpectBytes(bytes);
}

void CParallelLearner::Feed(std::string_view piece) {
    m_state->Feed(piece);
}

void CParallelLearner::FeedInPlace(std::string_view text) {
    m_state->FeedInPlace(text);
}

void CParallelLearner::Finish() {
    m_state->Finish();
}

void CParallelLearner::Wait() {
    m_state->Wait();
}

} // namespace parrotix
