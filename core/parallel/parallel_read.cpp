#include "parallel_read.h"

#include "detail/hash_index.h"
#include "detail/memory_tokens.h"
#include "detail/word_cache.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace parrotix {

using detail::Index;
using detail::kTableKinds;
using detail::TableKind;

namespace {

// ReadMemory's reads: the stream is asked for the same blocks, so that a stream that fails
// part-way leaves the same tables.
constexpr std::size_t kReadChunk = std::size_t{1} << 16;

// A piece's tokens: its words' numbers in the piece, or one of these.
constexpr std::uint32_t kSeparatorCode = UINT32_MAX;
constexpr std::uint32_t kHeaderCode = UINT32_MAX - 3; // plus the table's index

using detail::HeaderTable;
using detail::IsSpace;

using Hashed = detail::CWordCache::Hashed;

// What a scan looks a piece's words up in: kept apart from the pieces, which wait to be filed
// long after their scan, so that they hold only what filing needs.
struct Slot {
    std::uint64_t prefix;
    std::uint32_t id; // UINT32_MAX when free
    std::uint32_t check;
    bool operator==(const Slot&) const = default;
};
using CScanSlots = detail::COpenIndex<Slot, Slot{0, UINT32_MAX, 0}, true>;

// A stretch of the stream that ends at white space (or at the stream's end), scanned on its
// own: its tokens as codes, its distinct words in the order they first came.
struct CPiece {
    std::string text;
    std::vector<std::uint32_t> codes;
    std::vector<std::string_view> words; // into text
    std::vector<Hashed> hashes;
    // Where the piece leaves the stream, for a table it holds nothing of: whether it holds a
    // header, whether it holds an odd number of separators, and whether a word follows an
    // even and an odd number of them.
    bool hasHeader = false;
    bool oddSeparators = false;
    std::array<bool, 2> wordAfter{};
    std::exception_ptr error;

    void Scan(CScanSlots& slots);

private:
    std::uint32_t Number(std::string_view word, CScanSlots& slots);
};

void CPiece::Scan(CScanSlots& slots) {
    std::size_t slotCount = 1024;
    while (slotCount * 16 < text.size())
        slotCount *= 2;
    slots.Reset(slotCount);
    codes.clear();
    words.clear();
    hashes.clear();
    hasHeader = oddSeparators = false;
    wordAfter = {};
    codes.reserve(text.size() / 6);
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t i = 0;
    for (;;) {
        while (i < size && IsSpace(data[i]))
            ++i;
        if (i == size)
            break;
        const std::size_t start = i;
        while (i < size && !IsSpace(data[i]))
            ++i;
        std::string_view token(data + start, i - start);
        if (const std::optional<TableKind> header = HeaderTable(token)) {
            codes.push_back(kHeaderCode + static_cast<std::uint32_t>(Index(*header)));
            hasHeader = true;
        } else if (token.front() == '-') {
            codes.push_back(kSeparatorCode);
            oddSeparators = !oddSeparators;
        } else {
            wordAfter[oddSeparators] = true;
            // A lone backslash is never written for an escaped word, so it stays a word.
            if (token.front() == '\\' && token.size() > 1)
                token.remove_prefix(1);
            codes.push_back(Number(token, slots));
        }
    }
}

std::uint32_t CPiece::Number(std::string_view word, CScanSlots& slots) {
    const Hashed hashed = detail::CWordCache::Hash(word, detail::CWordCache::PrefixOf(word));
    const auto home = static_cast<std::uint32_t>(hashed.hash);
    Slot& slot = slots.FindOrFree(home, [&](const Slot& s) {
        return s.check == hashed.check && s.prefix == hashed.prefix &&
               (word.size() <= 8 || words[s.id] == word);
    });
    if (slot.id != UINT32_MAX)
        return slot.id;
    // A piece holds far fewer words than there are numbers below the codes of markers.
    assert(words.size() < kHeaderCode);
    const auto id = static_cast<std::uint32_t>(words.size());
    const Slot added{hashed.prefix, id, hashed.check};
    if ((words.size() + 2) * 4 > slots.SlotCount() * 3) {
        slots.Regrow(slots.SlotCount() * 2,
                     [&](const Slot& s) { return static_cast<std::uint32_t>(hashes[s.id].hash); });
        slots.Put(home, added);
    } else {
        slot = added;
    }
    words.push_back(word);
    hashes.push_back(hashed);
    return id;
}

// Files one table from the pieces, piece after piece in stream order, as ReadMemory files
// the tokens the stream sends to that table. What a table comes to hold depends on those
// tokens alone, so the three tables are filed apart, each on a thread of its own
// (CTableFilers).
class CTableFiler {
public:
    // The table in all three of the cache's places, so that nothing the cache does reaches
    // another table, which another thread may be filing.
    CTableFiler(CWordTable& table, TableKind kind)
        : m_cache({&table, &table, &table}, false), m_table(table), m_kind(kind) {}
    CTableFiler(const CTableFiler&) = delete;
    CTableFiler& operator=(const CTableFiler&) = delete;

    // Sized as ReadMemory sizes its reader, for the denser files that come this way: a
    // dictionary's memory file holds a distinct word per 47 bytes, and one table about two
    // thirds of them at most (its first words: 153,000 of 226,000).
    void Expect(std::size_t bytes) {
        const std::size_t words = std::min<std::size_t>(bytes / 64, std::size_t{1} << 19);
        m_cache.Reserve(words);
        if (m_kind == TableKind::MidWords)
            m_table.Expect(words, bytes / 8, words * 12);
    }
    // REQUIRES: the stream's first token was a header, in this piece or before it.
    void File(const CPiece& piece);
    void Finish(MemoryReadUse use) {
        FlushFollowers();
        if (use == MemoryReadUse::Lookups)
            m_cache.IndexEntries();
    }

private:
    // Where the stream's tokens are going.
    struct State {
        std::optional<TableKind> table;      // the section being read
        std::optional<TableKind> entryTable; // the current entry's, which a header does not change
        bool inFollowers = false;
    };
    // Takes the codes from the state on, calling entry(code, mine) where an entry begins in
    // any table (mine: in this one), and follower(code) for each follower of this table's.
    template <class Entry, class Follower>
    void Walk(const CPiece& piece, State& state, Entry&& entry, Follower&& follower) const {
        if (!piece.hasHeader && state.table != m_kind && state.entryTable != m_kind) {
            // Nothing in the piece is this table's.
            if (piece.wordAfter[state.inFollowers])
                state.entryTable = state.table;
            state.inFollowers = state.inFollowers != piece.oddSeparators;
            return;
        }
        for (const std::uint32_t code : piece.codes) {
            if (code == kSeparatorCode) {
                state.inFollowers = !state.inFollowers;
            } else if (code >= kHeaderCode) {
                state.table = static_cast<TableKind>(code - kHeaderCode);
                state.inFollowers = false;
            } else if (!state.inFollowers) {
                assert(state.table);
                entry(code, state.table == m_kind);
                state.entryTable = state.table;
            } else if (state.entryTable == m_kind) {
                follower(code);
            }
        }
    }
    // The piece's words are few enough to keep their spellings close at hand; the cache's
    // are not.
    std::uint32_t Spelling(std::uint32_t code) {
        std::uint32_t& spelling = m_spellings[code];
        if (spelling == kUnknown)
            spelling = m_cache.Spelling(kOnly, m_ids[code]);
        return spelling;
    }
    void FlushFollowers() {
        if (m_state.entryTable == m_kind)
            m_cache.AddFollowersUnindexed(kOnly, m_entry, m_followers.data(), m_followers.size());
        m_followers.clear();
    }

    static constexpr TableKind kOnly = TableKind::FirstWords; // the cache's place of the table
    static constexpr std::uint32_t kUnknown = detail::CWordCache::npos;
    detail::CWordCache m_cache;
    CWordTable& m_table;
    TableKind m_kind;
    State m_state;
    std::uint32_t m_entry = 0;
    std::vector<std::uint32_t> m_followers; // read for the current entry, not yet stored
    // For the piece being filed: the words this table takes, the cache's word and the
    // table's spelling for each (kUnknown for the others), and the lookups' arrays.
    std::vector<std::uint32_t> m_used;
    std::vector<std::uint32_t> m_ids;
    std::vector<std::uint32_t> m_spellings;
    std::vector<std::string_view> m_usedWords;
    std::vector<Hashed> m_usedHashes;
    std::vector<std::uint32_t> m_usedIds;
    std::vector<std::uint32_t> m_known;
};

void CTableFiler::File(const CPiece& piece) {
    // First the words this table takes from the piece, looked up together (InternAll): every
    // word of a piece that lies inside the table's section, else those a walk finds. Walking
    // every piece for them made stats on the dictionary's memory file 1.17x as long.
    if (m_ids.size() < piece.words.size()) {
        m_ids.resize(piece.words.size(), kUnknown);
        m_spellings.resize(piece.words.size(), kUnknown);
    }
    const bool whole = !piece.hasHeader && m_state.table == m_kind && m_state.entryTable == m_kind;
    const std::string_view* words = piece.words.data();
    const Hashed* hashes = piece.hashes.data();
    std::size_t count = piece.words.size();
    m_used.clear();
    if (!whole) {
        const auto use = [this](std::uint32_t code) {
            if (m_ids[code] == kUnknown) {
                m_ids[code] = 0;
                m_used.push_back(code);
            }
        };
        State ahead = m_state;
        Walk(
            piece, ahead,
            [&](std::uint32_t code, bool mine) {
                if (mine)
                    use(code);
            },
            use);
        m_usedWords.clear();
        m_usedHashes.clear();
        for (const std::uint32_t code : m_used) {
            m_usedWords.push_back(piece.words[code]);
            m_usedHashes.push_back(piece.hashes[code]);
        }
        words = m_usedWords.data();
        hashes = m_usedHashes.data();
        count = m_used.size();
    }
    const auto codeOf = [&](std::size_t i) {
        return whole ? static_cast<std::uint32_t>(i) : m_used[i];
    };
    m_usedIds.resize(count);
    m_cache.InternAll(words, hashes, count, m_usedIds.data());
    m_known.resize(count * kTableKinds);
    m_cache.KnownSpellings(m_usedIds.data(), count, m_known.data());
    for (std::size_t i = 0; i < count; ++i) {
        m_ids[codeOf(i)] = m_usedIds[i];
        m_spellings[codeOf(i)] = m_known[i * kTableKinds + Index(kOnly)];
    }

    Walk(
        piece, m_state,
        [this](std::uint32_t code, bool mine) {
            FlushFollowers();
            if (mine)
                m_entry = m_cache.AppendSpelling(kOnly, Spelling(code));
        },
        [this](std::uint32_t code) { m_followers.push_back(Spelling(code)); });

    for (std::size_t i = 0; i < count; ++i)
        m_ids[codeOf(i)] = m_spellings[codeOf(i)] = kUnknown;
}

// The three tables' filers, on threads of their own where asked, taking the pieces in stream
// order; a piece is handed back once all three are done with it. Filing every table on the
// one thread that reads was what limited reading the dictionary's memory file: against that,
// stats on it takes 0.63x the time and generate --count 1000 0.64x (medians of 21
// alternating pairs).
class CTableFilers {
public:
    CTableFilers(const std::array<CWordTable*, kTableKinds>& tables, std::size_t expectedBytes,
                 MemoryReadUse use, bool onThreads, std::size_t maxPieces)
        : m_filers{std::make_unique<CTableFiler>(*tables[0], TableKind::FirstWords),
                   std::make_unique<CTableFiler>(*tables[1], TableKind::MidWords),
                   std::make_unique<CTableFiler>(*tables[2], TableKind::LastWords)},
          m_use(use), m_maxPieces(std::max<std::size_t>(maxPieces, 1)) {
        if (onThreads) {
            try {
                for (std::size_t t = 0; t < kTableKinds; ++t) {
                    {
                        std::lock_guard lock(m_mutex);
                        ++m_running;
                    }
                    m_threads[t] = std::jthread(&CTableFilers::Run, this, t, expectedBytes);
                }
                return;
            } catch (const std::system_error&) {
                // Too few threads to be had: this one files the tables.
                Stop();
            }
        }
        for (const auto& filer : m_filers)
            filer->Expect(expectedBytes);
    }
    CTableFilers(const CTableFilers&) = delete;
    CTableFilers& operator=(const CTableFilers&) = delete;
    // The threads stop as soon as they can when an error unwinds.
    ~CTableFilers() { Stop(); }

    // Files the piece, or hands it to the threads and waits while too many are being filed;
    // the pieces that all filers are done with go to done.
    void File(std::unique_ptr<CPiece> piece, std::vector<std::unique_ptr<CPiece>>& done) {
        if (!m_threads[0].joinable()) {
            for (const auto& filer : m_filers)
                filer->File(*piece);
            done.push_back(std::move(piece));
            return;
        }
        std::unique_lock lock(m_mutex);
        m_pieces.push_back(std::move(piece));
        ++m_handedIn;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_error || m_handedIn - Filed() < m_maxPieces; });
        if (m_error)
            std::rethrow_exception(m_error);
        for (const std::size_t filed = Filed(); m_firstHeld < filed; ++m_firstHeld) {
            done.push_back(std::move(m_pieces.front()));
            m_pieces.pop_front();
        }
    }

    // Waits until every piece is filed and the tables are done; rethrows what a thread threw.
    void Finish() {
        if (!m_threads[0].joinable()) {
            for (const auto& filer : m_filers)
                filer->Finish(m_use);
            return;
        }
        std::unique_lock lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
        // The pieces are freed as they are filed, while the last ones are.
        for (;;) {
            m_changed.wait(lock,
                           [&] { return m_error || m_running == 0 || m_firstHeld < Filed(); });
            std::vector<std::unique_ptr<CPiece>> filed;
            for (const std::size_t count = Filed(); m_firstHeld < count; ++m_firstHeld) {
                filed.push_back(std::move(m_pieces.front()));
                m_pieces.pop_front();
            }
            if (m_error || m_running == 0)
                break;
            lock.unlock();
            filed.clear();
            lock.lock();
        }
        lock.unlock();
        for (std::jthread& thread : m_threads)
            thread.join();
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    std::size_t Filed() const { return std::min({m_filed[0], m_filed[1], m_filed[2]}); }

    void Run(std::size_t t, std::size_t expectedBytes) noexcept {
        CTableFiler& filer = *m_filers[t];
        try {
            filer.Expect(expectedBytes);
            bool allFiled = false;
            for (std::size_t next = 0;; ++next) {
                const CPiece* piece = nullptr;
                {
                    std::unique_lock lock(m_mutex);
                    m_changed.wait(lock, [&] {
                        return m_error || m_abandoned || m_closed || next < m_handedIn;
                    });
                    if (m_error || m_abandoned)
                        break;
                    if (next == m_handedIn) {
                        allFiled = true;
                        break;
                    }
                    // Held until every filer is done with it.
                    piece = m_pieces[next - m_firstHeld].get();
                }
                filer.File(*piece);
                {
                    std::lock_guard lock(m_mutex);
                    m_filed[t] = next + 1;
                }
                m_changed.notify_all();
            }
            if (allFiled) {
                filer.Finish(m_use);
                // Freed here, while another table may still be filed: 1 to 3 ms on the
                // dictionary's memory file.
                m_filers[t].reset();
            }
        } catch (...) {
            std::lock_guard lock(m_mutex);
            if (!m_error)
                m_error = std::current_exception();
        }
        {
            std::lock_guard lock(m_mutex);
            --m_running;
        }
        m_changed.notify_all();
    }

    void Stop() {
        {
            std::lock_guard lock(m_mutex);
            m_abandoned = true;
        }
        m_changed.notify_all();
        for (std::jthread& thread : m_threads)
            if (thread.joinable())
                thread.join();
    }

    std::array<std::unique_ptr<CTableFiler>, kTableKinds> m_filers;
    MemoryReadUse m_use;
    std::size_t m_maxPieces;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<CPiece>> m_pieces; // handed in, not yet filed by all
    std::size_t m_firstHeld = 0;                  // the number in the stream of the first
    std::size_t m_handedIn = 0;
    std::array<std::size_t, kTableKinds> m_filed{}; // pieces each filer is done with
    std::size_t m_running = 0;                      // threads not yet done
    bool m_closed = false;                          // no more pieces are coming
    bool m_abandoned = false;                       // stop filing
    std::exception_ptr m_error;
    std::array<std::jthread, kTableKinds> m_threads; // last: they go first
};

void ScanCatching(CPiece& piece, CScanSlots& slots) noexcept {
    try {
        piece.Scan(slots);
    } catch (...) {
        piece.error = std::current_exception();
    }
}

// A piece being scanned; its thread is joined when it is taken, or when an error unwinds.
struct CJob {
    std::unique_ptr<CPiece> piece;
    std::jthread thread;
};

// The stream, read a chunk at a time as ReadMemory reads it.
class CChunkReader {
public:
    explicit CChunkReader(std::istream& in) : m_buffer(in.rdbuf()), m_failed(!m_buffer) {}

    bool More() const { return !m_failed && !m_ended; }
    bool Failed() const { return m_failed; }

    // Appends the next chunk to the bytes.
    void Read(std::string& bytes) {
        const std::size_t old = bytes.size();
        bytes.resize(old + kReadChunk);
        std::streamsize got = 0;
        try {
            got = m_buffer->sgetn(bytes.data() + old, static_cast<std::streamsize>(kReadChunk));
        } catch (...) {
            m_failed = true;
        }
        bytes.resize(old + static_cast<std::size_t>(std::max<std::streamsize>(got, 0)));
        if (!m_failed && got <= 0)
            m_ended = true;
    }

private:
    std::streambuf* m_buffer;
    bool m_failed;
    bool m_ended = false;
};

// Whether the bytes hold a whole token: one followed by white space.
bool HoldsWholeToken(std::string_view bytes, std::size_t& from) {
    while (from < bytes.size() && IsSpace(bytes[from]))
        ++from;
    while (from < bytes.size() && !IsSpace(bytes[from]))
        ++from;
    return from < bytes.size();
}

} // namespace

ParallelReadPlan DefaultParallelReadPlan() {
    // The filing of the middle words is what limits the reading: on the dictionary's memory
    // file six threads were no faster than four. Pieces of 256 KiB were as fast as pieces of
    // 1 MiB or faster, with fewer page faults. Letting reading run 8 MB ahead instead of 4 MB
    // took stats on that file from 0.90x to 0.78x of wc -w, its peak RSS from 105 MB to
    // 117 MB.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return ParallelReadPlan{std::min<std::size_t>(cores, 4), std::size_t{256} << 10};
}

MemoryReadResult ReadMemoryInParallel(std::istream& in, CWordTable& firstWords,
                                      CWordTable& midWords, CWordTable& lastWords,
                                      std::size_t expectedBytes, const ParallelReadPlan& plan,
                                      MemoryReadUse use) {
    const std::size_t pieceBytes = std::max<std::size_t>(plan.pieceBytes, 1);
    CTableFilers filers({&firstWords, &midWords, &lastWords}, expectedBytes, use, plan.threads > 1,
                        plan.aheadBytes / pieceBytes);
    CChunkReader reader(in);
    // Whether the stream's first token is a header, once it came: filing stops at the first
    // token otherwise, and never after a header.
    std::optional<bool> beganWithHeader;
    bool stopped = false;

    // Pieces are used again once filed, so that their arrays are not page-faulted in anew.
    std::vector<std::unique_ptr<CPiece>> spare;
    const auto take = [&spare, pieceBytes] {
        if (spare.empty()) {
            auto piece = std::make_unique<CPiece>();
            piece->text.reserve(pieceBytes + kReadChunk);
            return piece;
        }
        std::unique_ptr<CPiece> piece = std::move(spare.back());
        spare.pop_back();
        return piece;
    };
    // The bytes read and not yet handed out, read straight into the next piece.
    std::unique_ptr<CPiece> open = take();
    // At most plan.threads pieces are being scanned, each with slots of its own: those of the
    // piece handed out plan.threads pieces before, which was filed before this one came.
    std::vector<CScanSlots> scanSlots(std::max<std::size_t>(plan.threads, 1));
    std::deque<CJob> jobs; // after the slots: an error unwinding joins the threads first
    const auto fileOldest = [&] {
        CJob job = std::move(jobs.front());
        jobs.pop_front();
        if (job.thread.joinable())
            job.thread.join();
        if (job.piece->error)
            std::rethrow_exception(job.piece->error);
        if (!beganWithHeader && !job.piece->codes.empty())
            beganWithHeader = job.piece->codes.front() >= kHeaderCode &&
                              job.piece->codes.front() != kSeparatorCode;
        stopped = beganWithHeader == false;
        if (beganWithHeader == true)
            filers.File(std::move(job.piece), spare);
        else
            spare.push_back(std::move(job.piece));
    };
    // Where the bytes after the last white space begin, 0 for none; what was looked at before
    // is not looked at again, so that a long token is not scanned over and over.
    std::size_t spaceless = 0; // the bytes of the open piece below it hold no white space
    const auto lastSpaceEnd = [&] {
        for (std::size_t cut = open->text.size(); cut > spaceless; --cut)
            if (IsSpace(open->text[cut - 1]))
                return cut;
        spaceless = open->text.size();
        return std::size_t{0};
    };
    // Hands the bytes up to cut to a piece, scanned on a thread of its own where asked.
    std::size_t handedOut = 0;
    const auto handOut = [&](std::size_t cut, bool onThread) {
        CScanSlots& slots = scanSlots[handedOut % scanSlots.size()];
        ++handedOut;
        std::unique_ptr<CPiece> next = take();
        next->text.assign(open->text, cut);
        open->text.resize(cut);
        CJob job{std::move(open), {}};
        open = std::move(next);
        spaceless = open->text.size(); // what follows the last white space
        if (onThread && plan.threads > 1) {
            try {
                job.thread = std::jthread(ScanCatching, std::ref(*job.piece), std::ref(slots));
            } catch (const std::system_error&) {
                // No thread to be had: this one scans it.
            }
        }
        if (!job.thread.joinable())
            ScanCatching(*job.piece, slots);
        jobs.push_back(std::move(job));
        if (jobs.size() >= plan.threads)
            fileOldest();
    };

    // Until its first token is whole the stream is read a chunk at a time and filed at once:
    // a stream that does not begin with a header is read no further, as by ReadMemory. After
    // a header nothing stops the reading.
    std::size_t scanned = 0;
    while (reader.More() && !HoldsWholeToken(open->text, scanned))
        reader.Read(open->text);
    if (reader.More()) {
        handOut(lastSpaceEnd(), false);
        while (!jobs.empty() && !stopped)
            fileOldest();
    }
    while (reader.More() && !stopped) {
        // The first pieces are small, so that filing starts soon after reading.
        const std::size_t want =
            std::min(pieceBytes, (kReadChunk * 2) << std::min<std::size_t>(handedOut, 20));
        do
            reader.Read(open->text);
        while (reader.More() && open->text.size() < want);
        if (!reader.More())
            break;
        if (const std::size_t cut = lastSpaceEnd(); cut > 0)
            handOut(cut, true); // else a token longer than a piece: read on
    }
    // At the stream's end its last token counts; when it failed, the token the failure cut
    // short does not.
    if (!stopped) {
        if (reader.Failed())
            open->text.resize(lastSpaceEnd());
        if (!open->text.empty())
            handOut(open->text.size(), true);
    }
    while (!jobs.empty() && !stopped)
        fileOldest();
    // Freed while the last pieces are filed; freeing them after took 4 ms at the end of
    // reading the dictionary's memory file.
    jobs.clear();
    scanSlots.clear();
    spare.clear();
    open.reset();
    filers.Finish();
    if (reader.Failed() || in.bad()) {
        in.setstate(std::ios::badbit);
        return MemoryReadResult::ReadError;
    }
    if (!beganWithHeader)
        return MemoryReadResult::Empty;
    return *beganWithHeader ? MemoryReadResult::Loaded : MemoryReadResult::NotMemoryFile;
}

} // namespace parrotix
