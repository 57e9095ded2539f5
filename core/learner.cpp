#include "learner.h"

#include "byte_masks.h"
#include "word_cache.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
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
// The table's own follower lookup nearly always misses the cache, so two things keep it off
// the common path: a small cache of pairs already linked in this text (the frequent pairs
// make most of any text), and for the rest a wait until the next word has been read, so that
// the load overlaps with reading it.
class CLinker {
public:
    explicit CLinker(detail::CWordCache& cache) : m_cache(cache), m_recent(kRecentSize, kEmpty) {}
    ~CLinker() { Finish(); }
    CLinker(const CLinker&) = delete;
    CLinker& operator=(const CLinker&) = delete;

    void Link(CWordTable& table, int t, std::uint32_t from, std::uint32_t to) {
        Finish();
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
        m_table = &table;
        m_entry = entry;
        m_spelling = spelling;
        table.PrefetchFollower(entry, spelling);
    }

    void Finish() {
        if (m_table)
            m_table->AddFollowerSpellingIfAbsent(m_entry, m_spelling);
        m_table = nullptr;
    }

private:
    static constexpr std::size_t kRecentSize = 1 << 16;
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

    static std::size_t Slot(std::uint64_t key) {
        key *= 0x9e3779b97f4a7c15ull;
        return static_cast<std::size_t>(key >> 48);
    }

    detail::CWordCache& m_cache;
    std::vector<std::uint64_t> m_recent; // pairs known to be linked; direct-mapped
    CWordTable* m_table = nullptr;
    std::uint32_t m_entry = 0;
    std::uint32_t m_spelling = 0;
};

// note: the word gets an entry unless one is found.
void Note(detail::CWordCache& cache, int t, std::uint32_t word) {
    if (cache.Entry(t, word) == kNone)
        cache.Append(t, word);
}

} // namespace

void LearnText(std::string_view text, CWordTable& firstWords, CWordTable& midWords,
               CWordTable& lastWords) {
    detail::CWordCache cache({&firstWords, &midWords, &lastWords});
    CLinker linker(cache);
    std::uint32_t previous = kNone;
    bool sentenceStart = true;
    bool previousEndsSentence = false;

    const std::size_t size = text.size();
    std::size_t i = 0;
    auto kind = [&](std::size_t at) { return kKinds[static_cast<unsigned char>(text[at])]; };
    for (;;) {
        // Separators outside a word change nothing.
        while (i < size && kind(i) != ByteKind::Word)
            ++i;
        if (i == size)
            break;
        // A word begins: a sentence end after the previous word closes its sentence.
        if (previousEndsSentence) {
            Note(cache, kLast, previous);
            if (sentenceStart)
                Note(cache, kFirst, previous);
            previousEndsSentence = false;
            sentenceStart = true;
            previous = kNone;
        }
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
        const std::size_t length = i - start;
        const std::uint32_t word = cache.Intern(text.substr(start, length), prefix);
        if (i == size) {
            // The text ends inside this word: its link always goes to the middle words.
            if (previous != kNone)
                linker.Link(midWords, kMid, previous, word);
            Note(cache, kLast, word);
            break;
        }
        if (previous != kNone) {
            if (sentenceStart)
                linker.Link(firstWords, kFirst, previous, word);
            else
                linker.Link(midWords, kMid, previous, word);
            sentenceStart = false;
        }
        // Only the first separator after a word counts.
        const ByteKind end = kind(i++);
        previous = end == ByteKind::Breaking ? kNone : word;
        previousEndsSentence = end == ByteKind::SentenceEnd;
    }
    linker.Finish();
}

} // namespace parrotix
