#include "parallel_read.h"

#include "detail/hash_index.h"
#include "detail/memory_tokens.h"
#include "detail/word_cache.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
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

// A stretch of the stream that ends at white space (or at the stream's end), scanned on its
// own: its tokens as codes, its distinct words in the order they first came.
struct CPiece {
    std::string text;
    std::vector<std::uint32_t> codes;
    std::vector<std::string_view> words; // into text
    std::vector<Hashed> hashes;
    std::exception_ptr error;

    void Scan();

private:
    std::uint32_t Number(std::string_view word);

    struct Slot {
        std::uint64_t prefix;
        std::uint32_t id; // UINT32_MAX when free
        std::uint32_t check;
        bool operator==(const Slot&) const = default;
    };
    detail::COpenIndex<Slot, Slot{0, UINT32_MAX, 0}, true> m_slots;
};

void CPiece::Scan() {
    std::size_t slots = 1024;
    while (slots * 16 < text.size())
        slots *= 2;
    m_slots.Reset(slots);
    codes.clear();
    words.clear();
    hashes.clear();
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
        } else if (token.front() == '-') {
            codes.push_back(kSeparatorCode);
        } else {
            // A lone backslash is never written for an escaped word, so it stays a word.
            if (token.front() == '\\' && token.size() > 1)
                token.remove_prefix(1);
            codes.push_back(Number(token));
        }
    }
}

std::uint32_t CPiece::Number(std::string_view word) {
    const Hashed hashed = detail::CWordCache::Hash(word, detail::CWordCache::PrefixOf(word));
    const auto home = static_cast<std::uint32_t>(hashed.hash);
    Slot& slot = m_slots.FindOrFree(home, [&](const Slot& s) {
        return s.check == hashed.check && s.prefix == hashed.prefix &&
               (word.size() <= 8 || words[s.id] == word);
    });
    if (slot.id != UINT32_MAX)
        return slot.id;
    // A piece holds far fewer words than there are numbers below the codes of markers.
    assert(words.size() < kHeaderCode);
    const auto id = static_cast<std::uint32_t>(words.size());
    const Slot added{hashed.prefix, id, hashed.check};
    if ((words.size() + 2) * 4 > m_slots.SlotCount() * 3) {
        m_slots.Regrow(m_slots.SlotCount() * 2, [&](const Slot& s) {
            return static_cast<std::uint32_t>(hashes[s.id].hash);
        });
        m_slots.Put(home, added);
    } else {
        slot = added;
    }
    words.push_back(word);
    hashes.push_back(hashed);
    return id;
}

// Files the pieces' tokens in the tables, piece after piece in stream order, as ReadMemory
// files the stream's.
class CFiler {
public:
    CFiler(CWordTable& first, CWordTable& mid, CWordTable& last)
        : m_cache({&first, &mid, &last}, false), m_midWords(mid) {}
    CFiler(const CFiler&) = delete;
    CFiler& operator=(const CFiler&) = delete;

    // Sized as ReadMemory sizes its reader, for the denser files that come this way: a
    // dictionary's memory file holds a distinct word per 47 bytes.
    void Expect(std::size_t bytes) {
        const std::size_t words = std::min<std::size_t>(bytes / 40, std::size_t{1} << 20);
        m_cache.Reserve(words);
        m_midWords.Expect(words * 2 / 3, bytes / 8, words * 8);
    }

    // False when reading must stop.
    bool File(const CPiece& piece) {
        m_ids.resize(piece.words.size());
        m_cache.InternAll(piece.words.data(), piece.hashes.data(), piece.words.size(),
                          m_ids.data());
        m_spellings.resize(piece.words.size() * kTableKinds);
        m_cache.KnownSpellings(m_ids.data(), m_ids.size(), m_spellings.data());
        for (const std::uint32_t code : piece.codes) {
            m_sawToken = true;
            if (code >= kHeaderCode && code != kSeparatorCode) {
                m_table = static_cast<TableKind>(code - kHeaderCode);
                m_inFollowers = false;
                continue;
            }
            if (!m_table)
                return false;
            if (code == kSeparatorCode) {
                m_inFollowers = !m_inFollowers;
                continue;
            }
            if (!m_inFollowers) {
                FlushFollowers();
                m_entryTable = m_table;
                m_entry = m_cache.AppendSpelling(*m_table, Spelling(*m_table, code));
            } else if (m_entryTable) {
                m_followers.push_back(Spelling(*m_entryTable, code));
            }
        }
        return true;
    }

    void Finish(MemoryReadUse use) {
        FlushFollowers();
        if (use == MemoryReadUse::Lookups)
            m_cache.IndexEntries();
    }
    bool SawToken() const { return m_sawToken; }
    bool SawHeader() const { return m_table.has_value(); }

private:
    // The piece's words are few enough to keep their spellings close at hand; the cache's
    // are not.
    std::uint32_t Spelling(TableKind table, std::uint32_t code) {
        std::uint32_t& spelling = m_spellings[code * kTableKinds + Index(table)];
        if (spelling == kUnknown)
            spelling = m_cache.Spelling(table, m_ids[code]);
        return spelling;
    }

    void FlushFollowers() {
        if (m_entryTable)
            m_cache.AddFollowersUnindexed(*m_entryTable, m_entry, m_followers.data(),
                                          m_followers.size());
        m_followers.clear();
    }

    detail::CWordCache m_cache;
    CWordTable& m_midWords;
    static constexpr std::uint32_t kUnknown = detail::CWordCache::npos;
    std::vector<std::uint32_t> m_ids;       // the cache's word for each word of the piece
    std::vector<std::uint32_t> m_spellings; // its spelling in each table, where asked
    std::optional<TableKind> m_table;
    std::optional<TableKind> m_entryTable;
    std::uint32_t m_entry = 0;
    std::vector<std::uint32_t> m_followers;
    bool m_inFollowers = false;
    bool m_sawToken = false;
};

void ScanCatching(CPiece& piece) noexcept {
    try {
        piece.Scan();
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
    // The one thread that files the pieces is what limits the reading: on the dictionary's
    // memory file six or eight threads were no faster than four, and two a third slower.
    // Pieces of 256 KiB were as fast as pieces of 1 MiB or faster, and the reading then holds
    // 83 MB at its peak instead of 110 MB (page faults: 5,600 instead of 12,000).
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return ParallelReadPlan{std::min<std::size_t>(cores, 4), std::size_t{256} << 10};
}

MemoryReadResult ReadMemoryInParallel(std::istream& in, CWordTable& firstWords,
                                      CWordTable& midWords, CWordTable& lastWords,
                                      std::size_t expectedBytes, const ParallelReadPlan& plan,
                                      MemoryReadUse use) {
    CFiler filer(firstWords, midWords, lastWords);
    filer.Expect(expectedBytes);
    CChunkReader reader(in);
    bool stopped = false;

    // Pieces are used again once filed, so that their arrays are not page-faulted in anew.
    std::vector<std::unique_ptr<CPiece>> spare;
    const std::size_t pieceBytes = std::max<std::size_t>(plan.pieceBytes, 1);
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
    std::deque<CJob> jobs;
    const auto fileOldest = [&] {
        CJob job = std::move(jobs.front());
        jobs.pop_front();
        if (job.thread.joinable())
            job.thread.join();
        if (job.piece->error)
            std::rethrow_exception(job.piece->error);
        stopped = !filer.File(*job.piece);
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
        ++handedOut;
        std::unique_ptr<CPiece> next = take();
        next->text.assign(open->text, cut);
        open->text.resize(cut);
        CJob job{std::move(open), {}};
        open = std::move(next);
        spaceless = open->text.size(); // what follows the last white space
        if (onThread && plan.threads > 1) {
            try {
                job.thread = std::jthread(ScanCatching, std::ref(*job.piece));
            } catch (const std::system_error&) {
                // No thread to be had: this one scans it.
            }
        }
        if (!job.thread.joinable())
            ScanCatching(*job.piece);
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
    filer.Finish(use);
    if (reader.Failed() || in.bad()) {
        in.setstate(std::ios::badbit);
        return MemoryReadResult::ReadError;
    }
    if (!filer.SawToken())
        return MemoryReadResult::Empty;
    return filer.SawHeader() ? MemoryReadResult::Loaded : MemoryReadResult::NotMemoryFile;
}

} // namespace parrotix
