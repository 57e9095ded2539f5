#include "learner.h"

#include "detail/byte_masks.h"
#include "detail/system.h"
#include "detail/word_cache.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <string>

namespace parrotix {

using detail::Index;
using detail::kTableKinds;
using detail::TableKind;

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

constexpr bool IsLineBreak(char byte) {
    return byte == '\n' || byte == '\r';
}

using detail::kHighBits;

// The high bit of each of the eight bytes that is a word character (a-z, A-Z, apostrophe).
constexpr std::uint64_t WordBytes(std::uint64_t eight) {
    return detail::BytesInRange(eight | 0x20 * detail::kOnes, 'a', 'z') |
           detail::BytesEqual(eight, '\'');
}
static_assert(detail::AgreesWithBytes(WordBytes,
                                      [](unsigned c) { return kKinds[c] == ByteKind::Word; }));
static_assert([] {
    for (unsigned c = 0; c < 256; ++c) {
        if (IsWordByte(static_cast<char>(c)) != (kKinds[c] == ByteKind::Word))
            return false;
    }
    return true;
}());

constexpr TableKind kFirst = TableKind::FirstWords;
constexpr TableKind kMid = TableKind::MidWords;
constexpr TableKind kLast = TableKind::LastWords;
constexpr std::uint32_t kNone = detail::CWordCache::npos;

// Every pair of words linked so far, by the learner's own ids: (table, key of the first word,
// second word). Whole 8-byte keys, at most half full, in a power of two of slots at a
// huge-page boundary.
class CPairSet {
public:
    // The table in the top two bits; ids stay below 2^31, since the learner's copy of the
    // distinct words is indexed by 32-bit offsets.
    static std::uint64_t Key(TableKind table, std::uint32_t fromKey, std::uint32_t to) {
        return (std::uint64_t{Index(table)} << 62) | (std::uint64_t{fromKey} << 31) | to;
    }
    CPairSet() { m_slots.Reset(64); }
    void Prefetch(std::uint64_t key) const { m_slots.Prefetch(Hash(key)); }
    bool Contains(std::uint64_t key) const {
        return m_slots.Find(Hash(key), [key](std::uint64_t slot) { return slot == key; });
    }
    // Room for one more, so that the Insert after it cannot fail.
    void ReserveOne() {
        if ((m_size + 1) * 2 > m_slots.SlotCount())
            m_slots.Regrow(m_slots.SlotCount() * 2, Hash);
    }
    void Reserve(std::size_t pairs) {
        std::size_t size = m_slots.SlotCount();
        while (pairs * 2 > size)
            size *= 2;
        if (size > m_slots.SlotCount())
            m_slots.Regrow(size, Hash);
    }
    // REQUIRES: the key is absent and ReserveOne came first.
    void Insert(std::uint64_t key) {
        m_slots.Put(Hash(key), key);
        ++m_size;
    }

private:
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0}; // table 3 is no table
    static std::uint32_t Hash(std::uint64_t key) {
        return static_cast<std::uint32_t>((key * 0x9e3779b97f4a7c15ull) >> 32);
    }
    detail::COpenIndex<std::uint64_t, kEmpty, true> m_slots{detail::HugePageResource()};
    std::size_t m_size = 0;
};

// Both steps change the tables only through here, in the order they come.
// link: the entry of from, made if missing, gets to as a follower unless it has it exactly.
// note: the word gets an entry unless one is found.
// A pair the learner has linked before needs neither table, which is most of any text. A
// pair it has not is new to any entry the learner made, which takes it without looking;
// only an entry the tables held before it began is asked. The pair set misses the cache on
// most words of a large text, so each step waits for the next few and their loads overlap
// (row "the learner's pair set, its lookups a few words late" of detail/README.md).
class CLinker {
public:
    CLinker(detail::CWordCache& cache, const std::array<CWordTable*, kTableKinds>& tables)
        : m_cache(cache) {
        for (std::size_t t = 0; t < tables.size(); ++t)
            m_entriesBefore[t] = static_cast<std::uint32_t>(tables[t]->GetCount());
    }
    CLinker(const CLinker&) = delete;
    CLinker& operator=(const CLinker&) = delete;

    void Link(TableKind table, std::uint32_t from, std::uint32_t fromKey, std::uint32_t to) {
        const std::uint64_t key = CPairSet::Key(table, fromKey, to);
        m_pairs.Prefetch(key);
        Push(Step{key, from, to});
    }
    void Note(TableKind table, std::uint32_t word) {
        Push(Step{CPairSet::Key(table, 0, 0), word, kNone});
    }
    void ReservePairs(std::size_t pairs) { m_pairs.Reserve(pairs); }
    // Takes the steps still waiting.
    void Flush() {
        while (m_waiting)
            TakeOldest();
    }

private:
    static constexpr unsigned kWait = 8;
    struct Step {
        std::uint64_t key; // the pair, or for a note only its table
        std::uint32_t from;
        std::uint32_t to; // kNone for a note
    };

    void Push(const Step& step) {
        if (m_waiting == kWait)
            TakeOldest();
        m_steps[(m_oldest + m_waiting) % kWait] = step;
        ++m_waiting;
    }
    void TakeOldest() {
        Take(m_steps[m_oldest]);
        m_oldest = (m_oldest + 1) % kWait;
        --m_waiting;
    }

    void Take(const Step& step) {
        const auto table = static_cast<TableKind>(step.key >> 62);
        if (step.to == kNone) {
            if (m_cache.Entry(table, step.from) == kNone)
                m_cache.Append(table, step.from);
            return;
        }
        if (m_pairs.Contains(step.key))
            return;
        m_pairs.ReserveOne();
        std::uint32_t entry = m_cache.Entry(table, step.from);
        if (entry == kNone)
            entry = m_cache.Append(table, step.from);
        const std::uint32_t spelling = m_cache.Spelling(table, step.to);
        if (entry >= m_entriesBefore[Index(table)])
            m_cache.AddFollowerUnindexed(table, entry, spelling);
        else
            m_cache.AddFollowerIfAbsent(table, entry, spelling);
        m_pairs.Insert(step.key);
    }

    detail::CWordCache& m_cache;
    std::array<std::uint32_t, kTableKinds> m_entriesBefore{};
    CPairSet m_pairs;
    std::array<Step, kWait> m_steps{};
    unsigned m_oldest = 0;
    unsigned m_waiting = 0;
};

} // namespace

class CLearner::CState {
public:
    CState(CWordTable& first, CWordTable& mid, CWordTable& last, const LearningOptions& options)
        : m_tables{&first, &mid, &last}, m_cache(m_tables), m_linker(m_cache, m_tables),
          m_joinLines(options.joinLines) {}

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
            EndWord(m_cache.Intern(m_partial), text[i++]);
        }
        for (;;) {
            if (m_openBreak != OpenBreak::None) {
                i = SettleBreak(text, i);
                if (i == size)
                    return;
            }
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
                prefix = detail::LoadBytes8(text.data() + start);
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
            EndWord(word, text[i++]);
        }
    }

    // English brings a new pair every 20 to 40 bytes. New words come ever more rarely as a
    // text goes on, about as the 3/4 power of its length: the dictionary text brings 7,800
    // in its first 256 KiB, one every 34 bytes, and 59,000 in its first 4 MB; the KJV 13,700
    // in all.
    // - The pair set is sized for a pair per 32 bytes and grows at most once.
    // - The word cache, far smaller, is sized for the dictionary's density at that length
    //   (0.7 bytes^0.75 words): sized for a word per 128 bytes, a 256 KiB piece of it grew
    //   the cache three times over.
    // Both stop at a few MB, since a huge text may repeat itself. Growing them from nothing
    // touches twice the memory (row "sizing from the input's size" of detail/README.md).
    void ExpectBytes(std::size_t bytes) {
        m_linker.ReservePairs(std::min<std::size_t>(bytes / 32, std::size_t{1} << 19));
        const auto words =
            static_cast<std::size_t>(0.7 * std::pow(static_cast<double>(bytes), 0.75));
        m_cache.Reserve(std::min<std::size_t>(words, std::size_t{1} << 17));
        // Only the followers: room for the entries made no difference to learning.
        m_tables[Index(kMid)]->Expect(0, std::min<std::size_t>(bytes / 16, std::size_t{1} << 21),
                                      0);
    }

    void Finish(bool forLookups) {
        if (m_inWord) {
            // The text ends inside this word: its link always goes to the middle words.
            const std::uint32_t word = m_cache.Intern(m_partial);
            if (m_previous != kNone)
                m_linker.Link(kMid, m_previous, m_previousKey, word);
            m_linker.Note(kLast, word);
        }
        m_linker.Flush();
        if (forLookups) {
            m_cache.IndexEntries();
            // Growing by half leaves up to a third of the follower array unused: 4 B per
            // follower on the KJV, given back here.
            for (CWordTable* table : m_tables)
                table->ShrinkToFit();
        }
        m_partial.clear();
        m_inWord = false;
        m_openBreak = OpenBreak::None;
        m_previous = kNone;
        m_sentenceStart = true;
        m_previousEndsSentence = false;
    }

    void Merge(const std::array<const CWordTable*, kTableKinds>& from) {
        assert(!m_inWord && m_openBreak == OpenBreak::None && m_previous == kNone &&
               m_sentenceStart && !m_previousEndsSentence);
        for (std::size_t t = 0; t < kTableKinds; ++t) {
            const auto table = static_cast<TableKind>(t);
            for (const CWordEntry* e = from[t]->GetHead(); e; e = e->GetNext()) {
                const std::uint32_t word = m_cache.Intern(e->WordView());
                const CFollower* f = e->GetFirstFollower();
                if (!f) {
                    m_linker.Note(table, word);
                    continue;
                }
                const std::uint32_t key = m_cache.KeyOf(word);
                for (; f; f = f->GetNext())
                    m_linker.Link(table, word, key, m_cache.Intern(f->WordView()));
            }
        }
    }

private:
    // A word begins: a sentence end after the previous word closes its sentence.
    void BeginWord() {
        if (!m_previousEndsSentence)
            return;
        m_linker.Note(kLast, m_previous);
        if (m_sentenceStart)
            m_linker.Note(kFirst, m_previous);
        m_previousEndsSentence = false;
        m_sentenceStart = true;
        m_previous = kNone;
    }

    // Only the first separator after a word counts.
    void EndWord(std::uint32_t word, char separator) {
        const ByteKind end = kKinds[static_cast<unsigned char>(separator)];
        if (m_previous != kNone) {
            m_linker.Link(m_sentenceStart ? kFirst : kMid, m_previous, m_previousKey, word);
            m_sentenceStart = false;
        }
        m_previous = end == ByteKind::Breaking ? kNone : word;
        m_previousKey = m_cache.KeyOf(word);
        m_previousEndsSentence = end == ByteKind::SentenceEnd;
        if (end == ByteKind::Breaking && m_joinLines && IsLineBreak(separator)) {
            // Linked as by a space unless another line break comes before the next word.
            m_previous = word;
            m_openBreak = separator == '\r' ? OpenBreak::AfterCr : OpenBreak::Open;
        }
    }

    // Reads on from i after a line break that may link the word before it, until a word
    // shows that it does or another line break that it does not; returns where that is known,
    // or the end of text, which leaves it open.
    std::size_t SettleBreak(std::string_view text, std::size_t i) {
        for (; i < text.size(); ++i) {
            const char byte = text[i];
            if (IsWordByte(byte)) {
                m_openBreak = OpenBreak::None;
                return i;
            }
            if (byte == '\n' && m_openBreak == OpenBreak::AfterCr) {
                m_openBreak = OpenBreak::Open; // the LF of CR LF: the same break
                continue;
            }
            if (IsLineBreak(byte)) {
                m_openBreak = OpenBreak::None;
                m_previous = kNone;
                return i + 1;
            }
            m_openBreak = OpenBreak::Open;
        }
        return i;
    }

    std::array<CWordTable*, kTableKinds> m_tables;
    detail::CWordCache m_cache;
    CLinker m_linker;
    std::string m_partial; // the word a piece ended in, so far
    bool m_inWord = false;
    const bool m_joinLines;
    // A line break after m_previous whose fate the text has not shown yet; AfterCr when it
    // was a CR and nothing came after it, so that an LF would be part of it.
    enum class OpenBreak : unsigned char { None, AfterCr, Open } m_openBreak = OpenBreak::None;
    std::uint32_t m_previous = kNone;
    std::uint32_t m_previousKey = 0; // words equal but for case share a key
    bool m_sentenceStart = true;
    bool m_previousEndsSentence = false;
};

CLearner::CLearner(CWordTable& firstWords, CWordTable& midWords, CWordTable& lastWords,
                   const LearningOptions& options)
    : m_state(std::make_unique<CState>(firstWords, midWords, lastWords, options)) {}

CLearner::~CLearner() = default;

void CLearner::Feed(std::string_view piece) {
    m_state->Feed(piece);
}

void CLearner::ExpectBytes(std::size_t bytes) {
    m_state->ExpectBytes(bytes);
}

void CLearner::Finish() {
    m_state->Finish(true);
}

void CLearner::FinishUnindexed() {
    m_state->Finish(false);
}

void CLearner::Merge(const CWordTable& firstWords, const CWordTable& midWords,
                     const CWordTable& lastWords) {
    m_state->Merge({&firstWords, &midWords, &lastWords});
}

std::size_t LastCut(std::string_view text, bool beginsFresh, bool joinLines) {
    const auto kind = [&](std::size_t at) { return kKinds[static_cast<unsigned char>(text[at])]; };
    // How the separator at at ends the word before it, as the learner takes it, and the place
    // after which the learner is past it; not known where the text stops first.
    struct Ending {
        ByteKind kind;
        std::size_t past;
        bool known = true;
    };
    const auto endingAt = [&](std::size_t at) -> Ending {
        if (at == text.size())
            return {ByteKind::Breaking, at, false};
        if (!joinLines || !IsLineBreak(text[at]))
            return {kind(at), at + 1};
        std::size_t next = at + 1;
        if (text[at] == '\r' && next < text.size() && text[next] == '\n')
            ++next;
        while (next < text.size() && kind(next) != ByteKind::Word && !IsLineBreak(text[next]))
            ++next;
        if (next == text.size())
            return {ByteKind::Breaking, next, false};
        if (kind(next) == ByteKind::Word)
            return {ByteKind::Space, at + 1};
        return {ByteKind::Breaking, next + 1};
    };
    // One past the last word byte before at, and the start of that word.
    const auto wordEndBefore = [&](std::size_t at) {
        while (at > 0 && kind(at - 1) != ByteKind::Word)
            --at;
        return at;
    };
    const auto wordStart = [&](std::size_t end) {
        while (end > 0 && kind(end - 1) == ByteKind::Word)
            --end;
        return end;
    };
    std::size_t before = text.size();
    for (;;) {
        const std::size_t end = wordEndBefore(before);
        if (end == 0)
            return beginsFresh ? before : 0;
        const Ending ending = endingAt(end);
        if (!ending.known || ending.kind != ByteKind::Breaking) {
            // Cut off, or the next word may be linked to it.
            before = wordStart(end);
            continue;
        }
        // Each word before it must have ended with a breaking separator too, back to a
        // sentence end; a failure there fails every word in between as well.
        for (std::size_t start = wordStart(end);;) {
            const std::size_t earlier = wordEndBefore(start);
            if (earlier == 0) {
                if (beginsFresh)
                    return ending.past;
                return 0;
            }
            const ByteKind endedBy = endingAt(earlier).kind;
            if (endedBy == ByteKind::SentenceEnd)
                return ending.past;
            if (endedBy == ByteKind::Space) {
                before = earlier;
                break;
            }
            start = wordStart(earlier);
        }
    }
}

void CWordCounter::Feed(std::string_view piece) {
    for (const char byte : piece) {
        const bool word = IsWordByte(byte);
        m_words += word && !m_inWord;
        m_inWord = word;
    }
}

void LearnText(std::string_view text, CWordTable& firstWords, CWordTable& midWords,
               CWordTable& lastWords, const LearningOptions& options) {
    CLearner learner(firstWords, midWords, lastWords, options);
    learner.ExpectBytes(text.size());
    learner.Feed(text);
    learner.Finish();
}

} // namespace parrotix
