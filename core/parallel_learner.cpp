#include "parallel_learner.h"

#include "detail/hash_index.h"
#include "detail/word_cache.h"
#include "merge.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace parrotix {

using detail::kTableKinds;
using detail::TableKind;
using detail::ToUpperAscii;

namespace {

// Pieces are cut at least this far apart, and at most this far when the text allows: a
// piece's tables hold most of the words of its neighbours again, so fewer, larger pieces
// leave less to merge, while smaller ones keep every thread busy to the end.
constexpr std::size_t kMinPiece = std::size_t{256} << 10;
constexpr std::size_t kMaxPiece = std::size_t{4} << 20;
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

struct Tables {
    CWordTable first;
    CWordTable mid;
    CWordTable last;
};

// Text that begins where learning on is learning a new text, with the places in it where a
// text ends.
struct Piece {
    std::size_t index = 0;
    std::string text;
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

std::uint64_t HashFolded(std::string_view word) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : word)
        h = (h ^ static_cast<unsigned char>(ToUpperAscii(c))) * 0x100000001b3ull;
    return h ^ (h >> 29);
}

std::uint64_t HashExact(std::string_view word) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : word)
        h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return h ^ (h >> 29);
}

bool SameFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ToUpperAscii(a[i]) != ToUpperAscii(b[i]))
            return false;
    return true;
}

constexpr std::uint32_t kNoSlot = UINT32_MAX;

// Ids in the core's open-addressing index, at most half full; the caller compares.
class CIdSlots {
public:
    explicit CIdSlots(std::size_t expected) {
        m_slots.Reset(std::bit_ceil(std::max<std::size_t>(64, expected * 2)));
    }
    // The slot where the id equal to what matches says lies, or the empty one to put it in.
    template <class Matches> std::uint32_t& Find(std::uint64_t hash, const Matches& matches) {
        return m_slots.FindOrFree(static_cast<std::uint32_t>(hash), matches);
    }
    // Before an id is put in an empty slot that Find gave: false if the slots had to grow,
    // and Find must be asked again.
    template <class HashOf> bool Room(std::size_t ids, const HashOf& hashOf) {
        if ((ids + 1) * 2 <= m_slots.SlotCount())
            return true;
        m_slots.Regrow(m_slots.SlotCount() * 2,
                       [&](std::uint32_t id) { return static_cast<std::uint32_t>(hashOf(id)); });
        return false;
    }

private:
    detail::COpenIndex<std::uint32_t, kNoSlot, true> m_slots;
};

// The entries of one table of all pieces whose word falls in one part of the hash space, in
// the order they first came, each with its distinct followers in the order they first came:
// what merging the pieces in order gives for those entries.
// A table of a piece, with its entries' HashFolded, made on the piece's thread so that each
// part reads only its own entries.
struct HashedTable {
    const CWordTable* table;
    const std::vector<std::uint64_t>* hashes;
};

// A word with what the word cache hashes it by, hashed where the parts are built so that the
// one thread that appends them need not read most of them again.
struct HashedWord {
    std::string_view text;
    detail::CWordCache::Hashed hashed;
};

HashedWord Hashed(std::string_view text) {
    return {text, detail::CWordCache::Hash(text, detail::CWordCache::PrefixOf(text))};
}

struct Part {
    struct Entry {
        std::uint64_t order; // the piece, and the entry's place in it
        HashedWord word;
        std::uint32_t first = 0; // its followers in followers
        std::uint32_t count = 0;
    };
    std::vector<Entry> entries;
    std::vector<HashedWord> followers;

    void Build(const std::vector<HashedTable>& pieces, unsigned part, unsigned parts) {
        std::size_t expected = 0;
        std::size_t expectedPairs = 0;
        for (const HashedTable& piece : pieces) {
            expected += static_cast<std::size_t>(piece.table->GetCount());
            expectedPairs += static_cast<std::size_t>(CountFollowers(*piece.table));
        }
        expected = expected / parts + 16;
        expectedPairs = expectedPairs / parts + 16;
        struct Pair {
            std::uint32_t entry;
            std::string_view follower;
            std::uint64_t hash;
        };
        // Sized for what the pieces hold, which is more than the part ends with.
        std::vector<Pair> pairs;
        pairs.reserve(expectedPairs);
        entries.reserve(expected);
        std::vector<std::uint64_t> entryHashes;
        entryHashes.reserve(expected);
        CIdSlots bySlot(expected);
        CIdSlots pairSlots(expectedPairs);
        for (std::size_t piece = 0; piece < pieces.size(); ++piece) {
            const std::vector<std::uint64_t>& hashes = *pieces[piece].hashes;
            for (std::size_t place = 0; place < hashes.size(); ++place) {
                const std::uint64_t hash = hashes[place];
                if ((hash >> 40) % parts != part)
                    continue;
                const CWordEntry* e = pieces[piece].table->EntryAt(static_cast<int>(place + 1));
                const std::string_view word = e->WordView();
                const auto sameWord = [&](std::uint32_t id) {
                    return SameFolded(entries[id].word.text, word);
                };
                std::uint32_t* slot = &bySlot.Find(hash, sameWord);
                if (*slot == kNoSlot) {
                    if (!bySlot.Room(entries.size(),
                                     [&](std::uint32_t id) { return entryHashes[id]; }))
                        slot = &bySlot.Find(hash, sameWord);
                    *slot = static_cast<std::uint32_t>(entries.size());
                    entries.push_back(Entry{(std::uint64_t{piece} << 32) | place, Hashed(word)});
                    entryHashes.push_back(hash);
                }
                const std::uint32_t entry = *slot;
                for (const CFollower* f = e->GetFirstFollower(); f; f = f->GetNext()) {
                    const std::string_view follower = f->WordView();
                    const std::uint64_t pairHash =
                        HashExact(follower) ^ (std::uint64_t{entry} * 0x9e3779b97f4a7c15ull);
                    const auto samePair = [&](std::uint32_t id) {
                        return pairs[id].entry == entry && pairs[id].follower == follower;
                    };
                    std::uint32_t* pairSlot = &pairSlots.Find(pairHash, samePair);
                    if (*pairSlot != kNoSlot)
                        continue;
                    if (!pairSlots.Room(pairs.size(),
                                        [&](std::uint32_t id) { return pairs[id].hash; }))
                        pairSlot = &pairSlots.Find(pairHash, samePair);
                    *pairSlot = static_cast<std::uint32_t>(pairs.size());
                    pairs.push_back(Pair{entry, follower, pairHash});
                    ++entries[entry].count;
                }
            }
        }
        // Each entry's followers side by side, in the order they came.
        std::uint32_t next = 0;
        for (Entry& e : entries) {
            e.first = next;
            next += e.count;
            e.count = 0;
        }
        followers.resize(pairs.size());
        for (const Pair& pair : pairs) {
            Entry& e = entries[pair.entry];
            followers[e.first + e.count++] = Hashed(pair.follower);
        }
    }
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

    void ExpectBytes(std::size_t bytes) {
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
            m_laterPieceBytes = std::clamp(bytes / (2 * std::size_t{m_jobs}), kMinPiece, kMaxPiece);
            // A large text need not wait to be seen large.
            if (m_threads.empty())
                m_pieceBytes = m_laterPieceBytes;
        }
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
            const std::string_view slice = text.substr(0, kSlice);
            text.remove_prefix(slice.size());
            if (m_piece.text.capacity() == 0)
                m_piece.text = TakeBuffer();
            m_piece.text.append(slice);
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
            m_piece = Piece{};
        } else {
            if (!m_piece.text.empty())
                Submit(m_piece.text.size());
            Settle();
        }
        Main().Finish();
    }

    void Rethrow() {
        const std::lock_guard lock(m_mutex);
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    // Cuts the piece at its last place to cut and hands over what is before it; false if it
    // has none that the last search did not see.
    bool CutAndSubmit() {
        const std::size_t open = m_piece.ends.empty() ? 0 : m_piece.ends.back();
        const std::size_t from =
            std::max(open, m_searched > kCutContext ? m_searched - kCutContext : 0);
        const std::string_view text = std::string_view(m_piece.text).substr(from);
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
            m_piece.text = TakeBuffer();
            m_piece.text.assign(std::string_view(piece->text).substr(cut));
            piece->text.resize(cut);
        }
        m_searched = 0;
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
        ReturnBuffer(std::move(m_piece.text));
        m_piece = Piece{};
        m_searched = 0;
        m_direct = true;
    }

    void Drain() {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_error || AllMerged(); });
        if (m_error)
            std::rethrow_exception(m_error);
    }

    void StartThreads() {
        if (!m_threads.empty() || m_noThreads)
            return;
        for (unsigned i = 0; i < m_jobs; ++i) {
            try {
                m_threads.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                break; // fewer threads, or none
            }
        }
        m_noThreads = m_threads.empty();
    }

    std::string TakeBuffer() {
        std::string buffer;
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
    void ReturnBuffer(std::string buffer) {
        const std::lock_guard lock(m_mutex);
        if (m_buffers.size() < std::size_t{m_jobs} + 2)
            m_buffers.push_back(std::move(buffer));
    }

    // Pieces next to each other in the text, learned and merged into one learner's tables.
    struct Segment {
        std::size_t end = 0;               // one past its last piece
        std::size_t bytes = 0;             // of text
        std::unique_ptr<Tables> tables;    // none for the first: the caller's
        std::unique_ptr<CLearner> learner; // none for the first: m_main
        std::array<std::vector<std::uint64_t>, kTableKinds> hashes; // for the assembly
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
    void Settle() {
        Drain();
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
    // every thread: the entries are parted by their words' hash, each part deduplicated on a
    // thread of its own, and only appending them, in order, is left to one. Merging them one
    // into another instead took as long as learning them on one thread.
    void Assemble() {
        std::array<std::vector<HashedTable>, kTableKinds> pieces;
        for (auto& [first, segment] : m_segments) {
            pieces[0].push_back({&segment.tables->first, &segment.hashes[0]});
            pieces[1].push_back({&segment.tables->mid, &segment.hashes[1]});
            pieces[2].push_back({&segment.tables->last, &segment.hashes[2]});
        }
        const unsigned parts = m_jobs;
        std::vector<std::array<Part, kTableKinds>> built(parts);
        std::vector<std::exception_ptr> errors(parts);
        const auto build = [&](unsigned part) {
            try {
                for (std::size_t t = 0; t < kTableKinds; ++t)
                    built[part][t].Build(pieces[t], part, parts);
            } catch (...) {
                errors[part] = std::current_exception();
            }
        };
        std::vector<std::thread> threads;
        unsigned part = 1;
        for (; part < parts; ++part) {
            try {
                threads.emplace_back(build, part);
            } catch (const std::system_error&) {
                break;
            }
        }
        build(0);
        for (; part < parts; ++part)
            build(part);
        for (std::thread& thread : threads)
            thread.join();
        for (const std::exception_ptr& error : errors)
            if (error)
                std::rethrow_exception(error);

        for (std::size_t t = 0; t < kTableKinds; ++t) {
            std::size_t entries = 0;
            std::size_t followers = 0;
            std::size_t bytes = 0;
            for (const auto& p : built) {
                entries += p[t].entries.size();
                followers += p[t].followers.size();
                for (const Part::Entry& e : p[t].entries)
                    bytes += e.word.text.size();
            }
            m_tables[t]->Expect(entries, followers, bytes);
        }
        // The three tables apart, each through a word cache of its own, on threads of their
        // own: the middle words' followers, most of them, are then all that one thread
        // appends.
        std::array<std::exception_ptr, kTableKinds> failed;
        const auto append = [&](std::size_t t) {
            try {
                AppendInOrder(built, t);
            } catch (...) {
                failed[t] = std::current_exception();
            }
        };
        std::vector<std::thread> appenders;
        std::size_t table = 0;
        for (; table + 1 < kTableKinds; ++table) {
            try {
                appenders.emplace_back(append, table);
            } catch (const std::system_error&) {
                break;
            }
        }
        for (; table < kTableKinds; ++table)
            append(table);
        for (std::thread& thread : appenders)
            thread.join();
        for (const std::exception_ptr& error : failed)
            if (error)
                std::rethrow_exception(error);
    }

    // The entries of one table from all parts, in the order they came, each with its
    // followers side by side.
    void AppendInOrder(const std::vector<std::array<Part, kTableKinds>>& built, std::size_t t) {
        std::array<CWordTable*, kTableKinds> only{};
        only.fill(m_tables[t]);
        detail::CWordCache cache(only, false);
        // Most distinct words are an entry.
        std::size_t words = 0;
        for (const auto& p : built)
            words += p[t].entries.size();
        cache.Reserve(words);
        const auto table = static_cast<TableKind>(t);
        const std::size_t parts = built.size();
        std::vector<std::uint32_t> spellings;
        std::vector<std::size_t> next(parts);
        for (;;) {
            // The part whose next entry came first.
            std::size_t from = parts;
            for (std::size_t p = 0; p < parts; ++p) {
                const auto& entries = built[p][t].entries;
                if (next[p] < entries.size() &&
                    (from == parts ||
                     entries[next[p]].order < built[from][t].entries[next[from]].order))
                    from = p;
            }
            if (from == parts)
                break;
            const Part& source = built[from][t];
            const Part::Entry& e = source.entries[next[from]++];
            const std::uint32_t entry =
                cache.Append(table, cache.Intern(e.word.text, e.word.hashed));
            if (e.count == 0)
                continue;
            spellings.clear();
            for (std::uint32_t i = 0; i < e.count; ++i) {
                const HashedWord& follower = source.followers[e.first + i];
                spellings.push_back(
                    cache.Spelling(table, cache.Intern(follower.text, follower.hashed)));
            }
            cache.AddFollowersUnindexed(table, entry, spellings.data(), spellings.size());
        }
        // On this table's own thread, rather than in the learner that takes the tables next.
        cache.IndexEntries();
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
                continue;
            }
            if (m_queue.empty()) {
                m_work.wait(lock);
                continue;
            }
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
                own.learner = std::make_unique<CLearner>(own.tables->first, own.tables->mid,
                                                         own.tables->last);
                own.learner->ExpectBytes(piece->text.size());
            }
            Learn(LearnerOf(segment), *piece);
            // Kept for the assembly, which reads the tables as they are.
            if (forAssembly) {
                Segment& own = segment->second;
                own.learner->Finish();
                const CWordTable* tables[] = {&own.tables->first, &own.tables->mid,
                                              &own.tables->last};
                for (std::size_t t = 0; t < kTableKinds; ++t) {
                    own.hashes[t].reserve(static_cast<std::size_t>(tables[t]->GetCount()));
                    for (const CWordEntry* e = tables[t]->GetHead(); e; e = e->GetNext())
                        own.hashes[t].push_back(HashFolded(e->WordView()));
                }
                // Only its tables are assembled.
                own.learner.reset();
            }
            ReturnBuffer(std::move(piece->text));
            lock.lock();
            segment->second.busy = false;
            Changed();
        }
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
    const std::size_t m_maxInFlight; // pieces handed over and not yet merged

    // The calling thread's own.
    Piece m_piece;              // being filled
    std::size_t m_searched = 0; // how much of it the last search for a cut saw
    bool m_direct = false;      // fed straight to m_main
    bool m_oneThread = false;   // and the whole text, which is small
    bool m_noThreads = false;

    std::mutex m_mutex;
    std::condition_variable m_work; // a piece to learn, or stop
    std::condition_variable m_room; // a piece was merged
    std::condition_variable m_done; // the same, for Drain
    std::vector<std::unique_ptr<Piece>> m_queue;
    Segments m_segments;
    std::vector<std::string> m_buffers;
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

void CParallelLearner::ExpectBytes(std::size_t bytes) {
    m_state->ExpectBytes(bytes);
}

void CParallelLearner::Feed(std::string_view piece) {
    m_state->Feed(piece);
}

void CParallelLearner::Finish() {
    m_state->Finish();
}

void CParallelLearner::Wait() {
    m_state->Wait();
}

} // namespace parrotix
