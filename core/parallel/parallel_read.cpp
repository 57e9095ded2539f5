#include "parallel_read.h"

#include "worker_pool.h"

#include "detail/byte_masks.h"
#include "detail/hash_index.h"
#include "detail/memory_tokens.h"
#include "detail/word_cache.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <climits>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace parrotix {

using detail::Index;
using detail::kTableKinds;
using detail::TableKind;

namespace {

// The stream is asked for blocks of this size, whatever the plan, so that a stream that fails
// part-way leaves the same tables.
constexpr std::size_t kReadChunk = std::size_t{1} << 16;
// From this size up a memory file is worth reading on several threads.
constexpr std::size_t kParallelReadBytes = std::size_t{4} << 20;
// The filing of the middle words is what limits reading on threads, and more than this many
// did not help it.
constexpr unsigned kMaxUsefulReadThreads = 4;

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
// own: its tokens as codes, its distinct words in the order they first came; or, by the one
// filer of every table, filed as it is scanned.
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
    // Whether its first token is a header, if it holds any.
    std::optional<bool> headerFirst;
    // Set once the scan is done; filed, if the scan filed it too.
    std::atomic<bool> scanned{false};
    bool filed = false;
    // The piece after it, once it is handed out.
    std::atomic<CPiece*> next{nullptr};

    // Numbers the piece's words in the piece, in words and hashes, and keeps its codes.
    void Scan(CScanSlots& slots);
    // Numbers each word as number(word, prefix) gives and hands each code to take in turn;
    // words, hashes and codes are left alone.
    template <class Numbering, class Take> void Scan(Numbering&& number, Take&& take);

private:
    std::uint32_t Number(std::string_view word, std::uint64_t prefix, CScanSlots& slots);
};

void CPiece::Scan(CScanSlots& slots) {
    std::size_t slotCount = 1024;
    while (slotCount * 16 < text.size())
        slotCount *= 2;
    slots.Reset(slotCount);
    words.clear();
    hashes.clear();
    codes.clear();
    codes.reserve(text.size() / 6);
    Scan([&](std::string_view word, std::uint64_t prefix) { return Number(word, prefix, slots); },
         [this](std::uint32_t code) { codes.push_back(code); });
}

// What a token means is decided here alone; where it goes, by CTableFiler::Step.
template <class Numbering, class Take> void CPiece::Scan(Numbering&& number, Take&& take) {
    hasHeader = oddSeparators = false;
    wordAfter = {};
    headerFirst.reset();
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t i = 0;
    for (;;) {
        while (i < size && IsSpace(data[i]))
            ++i;
        if (i == size)
            break;
        const std::size_t start = i;
        std::uint64_t prefix = 0;
        bool havePrefix = false;
        if (start + 8 <= size) {
            // Eight bytes at once: most tokens end inside them, and they are its prefix.
            prefix = detail::LoadBytes8(data + start);
            const std::uint64_t ends = detail::SpaceBytes(prefix);
            if (ends) {
                const auto length = static_cast<std::size_t>(std::countr_zero(ends) / 8);
                i = start + length;
                prefix &= (std::uint64_t{1} << (length * 8)) - 1;
            } else {
                i = start + 8;
            }
            havePrefix = true;
        }
        while (i < size && !IsSpace(data[i]))
            ++i;
        std::string_view token(data + start, i - start);
        const std::optional<TableKind> header = HeaderTable(token);
        if (!headerFirst)
            headerFirst = header.has_value();
        if (header) {
            take(kHeaderCode + static_cast<std::uint32_t>(Index(*header)));
            hasHeader = true;
        } else if (token.front() == '-') {
            take(kSeparatorCode);
            oddSeparators = !oddSeparators;
        } else {
            wordAfter[oddSeparators] = true;
            // A lone backslash is never written for an escaped word, so it stays a word.
            if (token.front() == '\\' && token.size() > 1) {
                token.remove_prefix(1);
                havePrefix = false;
            }
            take(number(token, havePrefix ? prefix : detail::CWordCache::PrefixOf(token)));
        }
    }
}

std::uint32_t CPiece::Number(std::string_view word, std::uint64_t prefix, CScanSlots& slots) {
    const Hashed hashed = detail::CWordCache::Hash(word, prefix);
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

// Files the scanned pieces into the tables, piece after piece in stream order: all three
// tables, or one alone, while other filers file the others from the same pieces.
class CTableFiler {
public:
    // only: the one table filed, which is then in all three of the cache's places, so that
    // nothing the cache does reaches another table, which another thread may be filing.
    CTableFiler(const std::array<CWordTable*, kTableKinds>& tables, std::optional<TableKind> only,
                std::size_t expectedBytes)
        : m_cache(only
                      ? std::array{tables[Index(*only)], tables[Index(*only)], tables[Index(*only)]}
                      : tables,
                  false),
          m_midWords(*tables[Index(TableKind::MidWords)]), m_only(only),
          m_expectedBytes(expectedBytes) {}
    CTableFiler(const CTableFiler&) = delete;
    CTableFiler& operator=(const CTableFiler&) = delete;

    // The one filer of every table files each piece as it scans it, its words numbered as
    // the words of its cache: on one thread no piece is scanned while another is filed, and
    // the piece's own numbers would only be looked up in the cache again.
    bool ScansAndFiles() const { return !m_only; }
    // REQUIRES: ScansAndFiles(); every piece before this one was filed.
    void ScanAndFile(CPiece& piece);
    // REQUIRES: !ScansAndFiles(); the stream's first token was a header, in this piece or
    // before it; the piece was scanned, and every piece before it was filed.
    void File(const CPiece& piece);
    // Not left to the destructor: storing the last followers may need memory, and a
    // destructor that throws while an out-of-memory error unwinds ends the program.
    void Finish(MemoryReadUse use) {
        FlushFollowers();
        // The followers' indexes are left to be built in one go when first needed:
        // generating and counting never need them.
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

    bool Mine(std::optional<TableKind> table) const {
        return table && (!m_only || table == m_only);
    }
    // Sized from the stream, so that neither the cache nor the middle words grow through a
    // load: growing from nothing touches twice the memory it ends with.
    void ExpectOnce();
    // Where the code takes the stream from the state: entry(code, table) where an entry
    // begins in any table, follower(code, table) for each follower of an entry of this
    // filer's.
    template <class Entry, class Follower>
    void Step(State& state, std::uint32_t code, Entry& entry, Follower& follower) const {
        if (code == kSeparatorCode) {
            state.inFollowers = !state.inFollowers;
        } else if (code >= kHeaderCode) {
            state.table = static_cast<TableKind>(code - kHeaderCode);
            state.inFollowers = false;
        } else if (!state.inFollowers) {
            assert(state.table);
            entry(code, *state.table);
            state.entryTable = state.table;
        } else if (Mine(state.entryTable)) {
            follower(code, *state.entryTable);
        }
    }
    // Step of each of the piece's codes.
    template <class Entry, class Follower>
    void Walk(const CPiece& piece, State& state, Entry&& entry, Follower&& follower) const {
        if (!piece.hasHeader && !Mine(state.table) && !Mine(state.entryTable)) {
            // Nothing in the piece is this filer's.
            if (piece.wordAfter[state.inFollowers])
                state.entryTable = state.table;
            state.inFollowers = state.inFollowers != piece.oddSeparators;
            return;
        }
        for (const std::uint32_t code : piece.codes)
            Step(state, code, entry, follower);
    }
    // The piece's words are few enough to keep their spellings close at hand; the cache's
    // are not.
    std::uint32_t Spelling(TableKind table, std::uint32_t code) {
        std::uint32_t& spelling = m_spellings[code * kTableKinds + Index(table)];
        if (spelling == kUnknown)
            spelling = m_cache.Spelling(table, m_ids[code]);
        return spelling;
    }
    // An entry's followers are stored in one go, so its list is allocated once.
    void FlushFollowers() {
        if (Mine(m_state.entryTable))
            m_cache.AddFollowersUnindexed(*m_state.entryTable, m_entry, m_followers.data(),
                                          m_followers.size());
        m_followers.clear();
    }

    static constexpr std::uint32_t kUnknown = detail::CWordCache::npos;
    // Without case-folded keys: the reader only appends.
    detail::CWordCache m_cache;
    CWordTable& m_midWords;
    std::optional<TableKind> m_only;
    std::size_t m_expectedBytes;
    bool m_expected = false;
    State m_state;
    bool m_refused = false; // the stream did not begin with a header
    std::uint32_t m_entry = 0;
    std::vector<std::uint32_t> m_followers; // read for the current entry, not yet stored
    // For the piece being filed: the words this filer takes, the cache's word and the
    // tables' spellings for each (kUnknown for the others), and the lookups' arrays.
    std::vector<std::uint32_t> m_used;
    std::vector<std::uint32_t> m_ids;
    std::vector<std::uint32_t> m_spellings; // kTableKinds for each word
    std::vector<std::string_view> m_usedWords;
    std::vector<Hashed> m_usedHashes;
    std::vector<std::uint32_t> m_usedIds;
    std::vector<std::uint32_t> m_known;
};

void CTableFiler::ExpectOnce() {
    if (m_expected)
        return;
    m_expected = true;
    if (!m_only) {
        // A memory file holds a distinct word per 70 bytes or more and a follower per 8 bytes
        // or more; two in three of its entries and nine in ten of its followers are the
        // middle words'.
        const std::size_t words = std::min<std::size_t>(m_expectedBytes / 64, std::size_t{1} << 18);
        m_cache.Reserve(words);
        m_midWords.Expect(words * 2 / 3, m_expectedBytes / 8, words * 8);
        return;
    }
    // For the denser files that are read on threads: a dictionary's memory file holds a
    // distinct word per 47 bytes, and one table about two thirds of them at most.
    const std::size_t words = std::min<std::size_t>(m_expectedBytes / 64, std::size_t{1} << 19);
    m_cache.Reserve(words);
    if (m_only == TableKind::MidWords)
        m_midWords.Expect(words, m_expectedBytes / 8, words * 12);
}

void CTableFiler::ScanAndFile(CPiece& piece) {
    assert(ScansAndFiles());
    ExpectOnce();
    const auto entry = [this](std::uint32_t word, TableKind table) {
        FlushFollowers();
        m_entry = m_cache.Append(table, word);
    };
    const auto follower = [this](std::uint32_t word, TableKind table) {
        m_followers.push_back(m_cache.Spelling(table, word));
    };
    piece.Scan([this](std::string_view word,
                      std::uint64_t prefix) { return m_cache.Intern(word, prefix); },
               [&](std::uint32_t code) {
                   // A stream that does not begin with a header is read no further than its first
                   // token, and nothing is filed.
                   if (m_state.table ||
                       (!m_refused && code >= kHeaderCode && code != kSeparatorCode))
                       Step(m_state, code, entry, follower);
                   else
                       m_refused = true;
               });
    piece.filed = true;
}

void CTableFiler::File(const CPiece& piece) {
    assert(!ScansAndFiles());
    ExpectOnce();
    // First the words this filer takes from the piece, looked up together (InternAll): every
    // word of a piece where every word is the filer's, else those a walk finds. Walking
    // every piece for them costs a walk more per piece.
    if (m_ids.size() < piece.words.size()) {
        m_ids.resize(piece.words.size(), kUnknown);
        m_spellings.resize(piece.words.size() * kTableKinds, kUnknown);
    }
    const bool whole = !piece.hasHeader && m_state.table == m_only && m_state.entryTable == m_only;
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
            [&](std::uint32_t code, TableKind table) {
                if (Mine(table))
                    use(code);
            },
            [&](std::uint32_t code, TableKind) { use(code); });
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
        const std::uint32_t code = codeOf(i);
        m_ids[code] = m_usedIds[i];
        std::copy_n(&m_known[i * kTableKinds], kTableKinds, &m_spellings[code * kTableKinds]);
    }

    Walk(
        piece, m_state,
        [this](std::uint32_t code, TableKind table) {
            FlushFollowers();
            if (Mine(table))
                m_entry = m_cache.AppendSpelling(table, Spelling(table, code));
        },
        [this](std::uint32_t code, TableKind table) {
            m_followers.push_back(Spelling(table, code));
        });

    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t code = codeOf(i);
        m_ids[code] = kUnknown;
        std::fill_n(&m_spellings[code * kTableKinds], kTableKinds, kUnknown);
    }
}

// The stream, read a chunk at a time.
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

// One read of a stream. The calling thread reads the stream into pieces and hands each to the
// pool to be scanned, then to each filer to be filed once it is scanned and the filer is done
// with the piece before; the pool runs them on its threads and on this one while it waits.
// No task waits for another, so that the reading completes on a pool of any size: on one
// thread each piece is read, scanned and filed in turn.
class CReading {
public:
    CReading(std::istream& in, const std::array<CWordTable*, kTableKinds>& tables,
             std::size_t expectedBytes, const ParallelReadPlan& plan, MemoryReadUse use);
    CReading(const CReading&) = delete;
    CReading& operator=(const CReading&) = delete;

    MemoryReadResult Read();

private:
    // A filer, and what the reading thread knows of it.
    struct CFiling {
        std::unique_ptr<CTableFiler> filer;
        std::atomic<std::size_t> filed{0}; // the pieces it is done with, in stream order
        std::atomic<bool> filing{false};   // a task of it is posted or running
        bool finishing = false;
        std::atomic<bool> finished{false};
    };

    // Until what follows the first token is read, the stream is read a chunk at a time: one
    // that does not begin with a header is read no further. After a header nothing stops the
    // reading.
    void ReadFirstPiece();
    void Pump();
    // Posts what each filer can take next.
    void PostFilings();
    // Files the piece and those after it that are scanned, on a thread of the pool; on the
    // reading thread only the one, so that it soon reads on.
    void FileFrom(CFiling& filing, CPiece* piece) const;
    // The pieces every filer is done with are used again, or freed once the stream is read.
    void TakeBackPieces();
    bool MayRead() const;
    void ReadPiece();
    // The bytes up to cut, as a piece; the rest stays open.
    CPiece& HandOut(std::size_t cut);
    // At the stream's end its last token counts; when it failed, the token the failure cut
    // short does not.
    void HandOutTheRest();
    CPiece& Hold(std::unique_ptr<CPiece> piece);
    // The piece that number in the stream.
    void Scan(CPiece& piece, std::size_t number);
    void PostScan(CPiece& piece);
    // Tasks posted and not yet done: at most what the pool counts as queued or running.
    std::size_t Outstanding() const;
    bool Finished() const {
        return m_ended && std::all_of(m_filings.begin(), m_filings.end(), [](const CFiling& f) {
                   return f.finished.load(std::memory_order_acquire);
               });
    }
    // Where the bytes after the last white space of the open piece begin, 0 for none.
    std::size_t LastSpaceEnd();
    std::unique_ptr<CPiece> TakePiece();
    CScanSlots& SlotsOf(std::size_t piece) { return m_slots[piece % m_slots.size()]; }

    std::istream& m_in;
    const std::thread::id m_reading = std::this_thread::get_id();
    CChunkReader m_reader;
    MemoryReadUse m_use;
    std::size_t m_pieceBytes;
    std::size_t m_maxHeld;
    std::size_t m_reserveBytes; // each piece's room
    // Whether the stream's first token is a header, once it came.
    std::optional<bool> m_beganWithHeader;
    bool m_ended = false; // the stream is read, and every piece handed out
    std::deque<CFiling> m_filings;
    CTableFiler* m_scanner = nullptr; // the one filer, where it scans the pieces itself
    // Pieces are used again once filed, so that their arrays are not page-faulted in anew.
    std::vector<std::unique_ptr<CPiece>> m_spare;
    std::deque<std::unique_ptr<CPiece>> m_held; // handed out, not yet filed by every filer
    std::size_t m_firstHeld = 0;                // the number in the stream of the first
    std::size_t m_handedOut = 0;
    // The bytes read and not yet handed out, read straight into the next piece.
    std::unique_ptr<CPiece> m_open;
    // What was looked at before is not looked at again, so that a long token is not scanned
    // over and over: the bytes of the open piece below it hold no white space.
    std::size_t m_spaceless = 0;
    // Each piece being scanned has slots of its own: those of the piece handed out as many
    // pieces before as there are slots, whose scan is done before this one is posted.
    std::vector<CScanSlots> m_slots;
    detail::CWorkerPool m_pool; // last: its threads stop first when an error unwinds
};

CReading::CReading(std::istream& in, const std::array<CWordTable*, kTableKinds>& tables,
                   std::size_t expectedBytes, const ParallelReadPlan& plan, MemoryReadUse use)
    : m_in(in), m_reader(in), m_use(use), m_pieceBytes(std::max<std::size_t>(plan.pieceBytes, 1)),
      m_maxHeld(std::max<std::size_t>(plan.aheadBytes / m_pieceBytes, 1)),
      m_reserveBytes(std::min(m_pieceBytes, expectedBytes) + kReadChunk),
      m_pool(static_cast<unsigned>(std::clamp<std::size_t>(plan.threads, 1, UINT_MAX))) {
    // On one thread one filer files every table: the tables then share one cache, and each
    // piece is walked once.
    if (m_pool.Jobs() == 1) {
        m_filings.emplace_back().filer =
            std::make_unique<CTableFiler>(tables, std::nullopt, expectedBytes);
        m_scanner = m_filings.front().filer.get();
        assert(m_scanner->ScansAndFiles());
    } else {
        for (std::size_t t = 0; t < kTableKinds; ++t)
            m_filings.emplace_back().filer =
                std::make_unique<CTableFiler>(tables, static_cast<TableKind>(t), expectedBytes);
    }
    m_slots.resize(m_pool.Jobs());
    m_open = TakePiece();
}

MemoryReadResult CReading::Read() {
    ReadFirstPiece();
    if (m_beganWithHeader == true)
        Pump();
    if (m_reader.Failed() || m_in.bad()) {
        m_in.setstate(std::ios::badbit);
        return MemoryReadResult::ReadError;
    }
    if (!m_beganWithHeader)
        return MemoryReadResult::Empty;
    return *m_beganWithHeader ? MemoryReadResult::Loaded : MemoryReadResult::NotMemoryFile;
}

void CReading::ReadFirstPiece() {
    std::size_t scanned = 0;
    while (m_reader.More() && !HoldsWholeToken(m_open->text, scanned))
        m_reader.Read(m_open->text);
    if (m_reader.More())
        HandOut(LastSpaceEnd());
    else
        HandOutTheRest();
    if (m_held.empty())
        return;
    CPiece& first = *m_held.front();
    Scan(first, 0);
    first.scanned.store(true, std::memory_order_relaxed);
    m_beganWithHeader = first.headerFirst;
}

void CReading::Pump() {
    for (;;) {
        PostFilings();
        TakeBackPieces();
        if (MayRead()) {
            ReadPiece();
            continue;
        }
        // Nothing waits to be done while what was just done may have made work to post.
        if (const std::size_t outstanding = Outstanding(); outstanding > 0)
            m_pool.WaitUntilAtMost(outstanding - 1);
        else if (Finished())
            break;
    }
    assert(m_held.empty());
    m_pool.Wait();
}

void CReading::PostFilings() {
    for (CFiling& filing : m_filings) {
        if (filing.filing.load(std::memory_order_acquire))
            continue;
        std::size_t filed = filing.filed.load(std::memory_order_acquire);
        for (; filed < m_handedOut; ++filed) {
            CPiece& piece = *m_held[filed - m_firstHeld];
            if (!piece.scanned.load(std::memory_order_acquire))
                break;
            if (!piece.filed) {
                filing.filing.store(true, std::memory_order_relaxed);
                m_pool.Post([this, &filing, &piece] { FileFrom(filing, &piece); });
                break;
            }
            filing.filed.store(filed + 1, std::memory_order_relaxed);
        }
        if (filed == m_handedOut && m_ended && !filing.finishing) {
            filing.finishing = true;
            // The filer is freed there, while another may still be filing.
            m_pool.Post([&filing, use = m_use] {
                filing.filer->Finish(use);
                filing.filer.reset();
                filing.finished.store(true, std::memory_order_release);
            });
        }
    }
}

void CReading::FileFrom(CFiling& filing, CPiece* piece) const {
    const bool reading = std::this_thread::get_id() == m_reading;
    for (;;) {
        filing.filer->File(*piece);
        // Read before the piece is told filed, after which it may be used again.
        CPiece* const next = reading ? nullptr : piece->next.load(std::memory_order_acquire);
        filing.filed.fetch_add(1, std::memory_order_release);
        if (!next || !next->scanned.load(std::memory_order_acquire))
            break;
        piece = next;
    }
    filing.filing.store(false, std::memory_order_release);
}

void CReading::TakeBackPieces() {
    std::size_t done = m_handedOut;
    for (const CFiling& filing : m_filings)
        done = std::min(done, filing.filed.load(std::memory_order_acquire));
    for (; m_firstHeld < done; ++m_firstHeld) {
        if (!m_ended)
            m_spare.push_back(std::move(m_held.front()));
        m_held.pop_front();
    }
}

bool CReading::MayRead() const {
    if (m_ended || m_handedOut - m_firstHeld >= m_maxHeld)
        return false;
    // The slots of the piece handed out that many pieces before must be free.
    if (m_handedOut >= m_slots.size()) {
        const std::size_t before = m_handedOut - m_slots.size();
        if (before >= m_firstHeld &&
            !m_held[before - m_firstHeld]->scanned.load(std::memory_order_acquire))
            return false;
    }
    // On one thread a piece is filed before the next is read, while it is still in the
    // cache; on more, reading runs ahead.
    return m_pool.Jobs() > 1 || Outstanding() == 0;
}

void CReading::ReadPiece() {
    // The first pieces are small, so that filing starts soon after reading.
    const std::size_t want =
        std::min(m_pieceBytes, (kReadChunk * 2) << std::min<std::size_t>(m_handedOut, 20));
    do
        m_reader.Read(m_open->text);
    while (m_reader.More() && m_open->text.size() < want);
    if (!m_reader.More())
        HandOutTheRest();
    else if (const std::size_t cut = LastSpaceEnd(); cut > 0)
        PostScan(HandOut(cut)); // else a token longer than a piece: read on
}

CPiece& CReading::HandOut(std::size_t cut) {
    std::unique_ptr<CPiece> next = TakePiece();
    next->text.assign(m_open->text, cut);
    m_open->text.resize(cut);
    std::swap(m_open, next);
    m_spaceless = m_open->text.size(); // what follows the last white space
    return Hold(std::move(next));
}

CPiece& CReading::Hold(std::unique_ptr<CPiece> piece) {
    piece->scanned.store(false, std::memory_order_relaxed);
    piece->next.store(nullptr, std::memory_order_relaxed);
    if (!m_held.empty())
        m_held.back()->next.store(piece.get(), std::memory_order_release);
    m_held.push_back(std::move(piece));
    ++m_handedOut;
    return *m_held.back();
}

void CReading::HandOutTheRest() {
    if (m_reader.Failed())
        m_open->text.resize(LastSpaceEnd());
    if (!m_open->text.empty()) {
        CPiece& piece = Hold(std::move(m_open));
        if (m_handedOut > 1)
            PostScan(piece);
    }
    m_open.reset();
    m_spare.clear();
    m_ended = true;
}

void CReading::Scan(CPiece& piece, std::size_t number) {
    piece.filed = false;
    if (m_scanner)
        m_scanner->ScanAndFile(piece);
    else
        piece.Scan(SlotsOf(number));
}

void CReading::PostScan(CPiece& piece) {
    m_pool.Post([this, &piece, number = m_handedOut - 1] {
        Scan(piece, number);
        piece.scanned.store(true, std::memory_order_release);
    });
}

std::size_t CReading::Outstanding() const {
    std::size_t tasks = 0;
    // Only the pieces handed out last can be waiting for their scan (MayRead).
    const std::size_t from =
        std::max(m_firstHeld, m_handedOut - std::min(m_handedOut, m_slots.size()));
    for (std::size_t i = from; i < m_handedOut; ++i)
        tasks += !m_held[i - m_firstHeld]->scanned.load(std::memory_order_acquire);
    for (const CFiling& filing : m_filings) {
        tasks += filing.filing.load(std::memory_order_acquire);
        tasks += filing.finishing && !filing.finished.load(std::memory_order_acquire);
    }
    return tasks;
}

std::size_t CReading::LastSpaceEnd() {
    for (std::size_t cut = m_open->text.size(); cut > m_spaceless; --cut)
        if (IsSpace(m_open->text[cut - 1]))
            return cut;
    m_spaceless = m_open->text.size();
    return 0;
}

std::unique_ptr<CPiece> CReading::TakePiece() {
    if (m_spare.empty()) {
        auto piece = std::make_unique<CPiece>();
        piece->text.reserve(m_reserveBytes);
        return piece;
    }
    std::unique_ptr<CPiece> piece = std::move(m_spare.back());
    m_spare.pop_back();
    return piece;
}

} // namespace

ParallelReadPlan DefaultParallelReadPlan(std::size_t expectedBytes, unsigned jobs) {
    // Pieces of 256 KiB were as fast as larger ones, with fewer page faults.
    const std::size_t threads =
        expectedBytes < kParallelReadBytes ? 1 : std::clamp(jobs, 1u, kMaxUsefulReadThreads);
    return ParallelReadPlan{threads, std::size_t{256} << 10};
}

MemoryReadResult ReadMemoryInParallel(std::istream& in, CWordTable& firstWords,
                                      CWordTable& midWords, CWordTable& lastWords,
                                      std::size_t expectedBytes, const ParallelReadPlan& plan,
                                      MemoryReadUse use) {
    return CReading(in, {&firstWords, &midWords, &lastWords}, expectedBytes, plan, use).Read();
}

} // namespace parrotix
