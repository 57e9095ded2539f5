#include "learner.h"

#include "byte_masks.h"
#include "word_cache.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace parrotix {

namespace {

enum class ByteKind : unsigned char { Word, Space, SentenceEnd, Breaking };

constexpr std::array<ByteKind, 256> MakeKinds() {
    std::array<ByteKind, 256> kinds{};
    kinds.fill(ByteKind::Breaking);
    for (int c = 'a'; c <= 'z'; ++c)
        kinds[static_cast<std::size_t>(c)] = ByteKind::Word;
    for (int c = 'A'; c <= 'Z'; ++c)
        kinds[static_cast<std::size_t>(c)] = ByteKind::Word;
    kinds['\''] = ByteKind::Word;
    kinds[' '] = ByteKind::Space;
    kinds['.'] = ByteKind::SentenceEnd;
    kinds['?'] = ByteKind::SentenceEnd;
    kinds['!'] = ByteKind::SentenceEnd;
    return kinds;
}

constexpr std::array<ByteKind, 256> kKinds = MakeKinds();

using detail::kHighBits;

// The high bit of each byte of v that is a word character (a-z, A-Z, apostrophe).
constexpr std::uint64_t WordBytes(std::uint64_t v) {
    return detail::BytesInRange(v | 0x20 * detail::kOnes, 'a', 'z') | detail::BytesEqual(v, '\'');
}
static_assert(detail::AgreesWithBytes(WordBytes,
                                      [](unsigned c) { return kKinds[c] == ByteKind::Word; }));

constexpr int kFirst = 0;
constexpr int kMid = 1;
constexpr int kLast = 2;
constexpr std::uint32_t kNone = detail::CWordCache::npos;

// link: the entry of from, made if missing, gets to as a follower unless it has it exactly.
// The table's own follower lookup nearly always misses the cache twice (the index slot, then
// the follower it names), so two things keep it off the common path: a small cache of pairs
// already linked in this text (the frequent pairs make most of any text), and for the rest a
// wait of two words, so that the two loads overlap with reading them.
class CLinker {
public:
    explicit CLinker(detail::CWordCache& cache) : m_cache(cache), m_recent(kRecentSize, kEmpty) {}
    CLinker(const CLinker&) = delete;
    CLinker& operator=(const CLinker&) = delete;

    void Link(CWordTable& table, int t, std::uint32_t from, std::uint32_t to) {
        std::uint32_t entry = m_cache.Entry(t, from);
        if (entry == kNone)
            entry = m_cache.Append(t, from);
        const std::uint32_t spelling = m_cache.Spelling(t, to);
        // Entry indexes stay below 2^31 (a table's count is a 32-bit signed integer).
        const std::uint64_t key =
            (std::uint64_t{entry | (static_cast<std::uint32_t>(t) << 31)} << 32) | spelling;
        std::uint64_t& recent = m_recent[Slot(key)];
        if (recent == key)
            return;
        recent = key;
        if (m_waiting == 2)
            AddOldest();
        if (m_waiting == 1) {
            const Pending& older = m_pending[m_oldest];
            older.table->PrefetchFollowerRecord(older.entry, older.spelling);
        }
        m_pending[(m_oldest + m_waiting) % 2] = Pending{&table, entry, spelling};
        ++m_waiting;
        table.PrefetchFollower(entry, spelling);
    }

    void Finish() {
        while (m_waiting)
            AddOldest();
    }

private:
    static constexpr std::size_t kRecentSize = 1 << 16;
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

    struct Pending {
        CWordTable* table;
        std::uint32_t entry;
        std::uint32_t spelling;
    };

    static std::size_t Slot(std::uint64_t key) {
        key *= 0x9e3779b97f4a7c15ull;
        return static_cast<std::size_t>(key >> 48);
    }

    void AddOldest() {
        const Pending pending = m_pending[m_oldest];
        pending.table->AddFollowerSpellingIfAbsent(pending.entry, pending.spelling);
        m_oldest ^= 1;
        --m_waiting;
    }

    detail::CWordCache& m_cache;
    std::vector<std::uint64_t> m_recent; // pairs known to be linked; direct-mapped
    Pending m_pending[2] = {};           // links not yet added, oldest first
    unsigned m_oldest = 0;
    unsigned m_waiting = 0;
};

// note: the word gets an entry unless one is found.
void Note(detail::CWordCache& cache, int t, std::uint32_t word) {
    if (cache.Entry(t, word) == kNone)
        cache.Append(t, word);
}

} // namespace

class CLearner::CState {
public:
    CState(CWordTable& first, CWordTable& mid, CWordTable& last)
        : m_tables{&first, &mid, &last}, m_cache({&first, &mid, &last}), m_linker(m_cache) {}

    void Feed(std::string_view text) {
        const std::size_t size = text.size();
        std::size_t i = 0;
        auto kind = [&](std::size_t at) { return kKinds[static_cast<unsigned char>(text[at])]; };
        if (m_inWord) {
            // The word the last piece ended in goes on.
            while (i < size && kind(i) == ByteKind::Word)
                ++i;
            m_partial.append(text.substr(0, i));
            if (i == size)
                return;
            m_inWord = false;
            EndWord(m_cache.Intern(m_partial), kind(i++));
        }
        for (;;) {
            // Separators outside a word change nothing.
            while (i < size && kind(i) != ByteKind::Word)
                ++i;
            if (i == size)
                return;
            BeginWord();
            const std::size_t start = i;
            std::uint64_t prefix;
            if (start + 8 <= size) {
                // Eight bytes at once: most words end inside them, and they are the prefix too.
                std::memcpy(&prefix, text.data() + start, 8);
                const std::uint64_t ends = ~WordBytes(prefix) & kHighBits;
                if (ends) {
                    const auto length = static_cast<std::size_t>(std::countr_zero(ends) / 8);
                    i = start + length;
                    prefix &= (std::uint64_t{1} << (length * 8)) - 1;
                } else {
                    i = start + 8;
                    while (i < size && kind(i) == ByteKind::Word)
                        ++i;
                }
            } else {
                while (i < size && kind(i) == ByteKind::Word)
                    ++i;
                prefix = detail::CWordCache::PrefixOf(text.substr(start, i - start));
            }
            if (i == size) {
                // The piece ends inside this word: only the next byte can tell how it ends.
                m_partial.assign(text.substr(start));
                m_inWord = true;
                return;
            }
            const std::uint32_t word = m_cache.Intern(text.substr(start, i - start), prefix);
            EndWord(word, kind(i++));
        }
    }

    void Finish() {
        if (m_inWord) {
            // The text ends inside this word: its link always goes to the middle words.
            const std::uint32_t word = m_cache.Intern(m_partial);
            if (m_previous != kNone)
                m_linker.Link(*m_tables[kMid], kMid, m_previous, word);
            Note(m_cache, kLast, word);
        }
        m_linker.Finish();
        // Growing by half leaves up to a third of the follower array unused: 4 B per follower
        // on the KJV, given back here.
        for (CWordTable* table : m_tables)
            table->ShrinkToFit();
        m_partial.clear();
        m_inWord = false;
        m_previous = kNone;
        m_sentenceStart = true;
        m_previousEndsSentence = false;
    }

private:
    // A word begins: a sentence end after the previous word closes its sentence.
    void BeginWord() {
        if (!m_previousEndsSentence)
            return;
        Note(m_cache, kLast, m_previous);
        if (m_sentenceStart)
            Note(m_cache, kFirst, m_previous);
        m_previousEndsSentence = false;
        m_sentenceStart = true;
        m_previous = kNone;
    }

    // Only the first separator after a word counts.
    void EndWord(std::uint32_t word, ByteKind end) {
        if (m_previous != kNone) {
            if (m_sentenceStart)
                m_linker.Link(*m_tables[kFirst], kFirst, m_previous, word);
            else
                m_linker.Link(*m_tables[kMid], kMid, m_previous, word);
            m_sentenceStart = false;
        }
        m_previous = end == ByteKind::Breaking ? kNone : word;
        m_previousEndsSentence = end == ByteKind::SentenceEnd;
    }

    std::array<CWordTable*, 3> m_tables;
    detail::CWordCache m_cache;
    CLinker m_linker;
    std::string m_partial; // the word a piece ended in, so far
    bool m_inWord = false;
    std::uint32_t m_previous = kNone;
    bool m_sentenceStart = true;
    bool m_previousEndsSentence = false;
};

CLearner::CLearner(CWordTable& firstWords, CWordTable& midWords, CWordTable& lastWords)
    : m_state(std::make_unique<CState>(firstWords, midWords, lastWords)) {}

CLearner::~CLearner() = default;

void CLearner::Feed(std::string_view piece) {
    m_state->Feed(piece);
}

void CLearner::Finish() {
    m_state->Finish();
}

void LearnText(std::string_view text, CWordTable& firstWords, CWordTable& midWords,
               CWordTable& lastWords) {
    CLearner learner(firstWords, midWords, lastWords);
    learner.Feed(text);
    learner.Finish();
}

} // namespace parrotix
