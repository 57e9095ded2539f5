// Learning: cuts a text into words and sentences and records first words, links between
// neighbouring words and last words in the three tables.
//
// Thread safety: none. A learner and its tables belong to one thread; it holds references to
// the tables, which must outlive it.
#pragma once

#include "word_table.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace parrotix {

// What links two words beyond a space, where the user asks for it.
struct LearningOptions {
    // A line break (LF, CR LF or a lone CR) right after a word links that word to the next as
    // a space does, where no other line break comes before the next word: a hard-wrapped text
    // is learned as its paragraphs, a blank line still breaking. Indentation after the break
    // changes nothing, since only the first separator after a word counts.
    bool joinLines = false;
};

// Learns one text handed over in pieces of any sizes, exactly as if it came whole: a word or
// a run of separators cut by a piece boundary is taken as one. Between construction and the
// last Finish nothing else may change the tables, since it remembers what they answered.
class CLearner {
public:
    CLearner(CWordTable& firstWords, CWordTable& midWords, CWordTable& lastWords,
             const LearningOptions& options = {});
    ~CLearner();
    CLearner(const CLearner&) = delete;
    CLearner& operator=(const CLearner&) = delete;

    // A hint: about that many bytes of text are coming. Learning is the same without it,
    // only slower to grow. May throw std::bad_alloc.
    void ExpectBytes(std::size_t bytes);
    // The next bytes of the text. Until Finish, the tables may lack the last link.
    void Feed(std::string_view piece);
    // The text ends here: the end-of-text rule is applied, and the next Feed starts a new
    // text.
    void Finish();
    // The same for tables that are then only read through, entry after entry, and let go (the
    // parallel learner's pieces, which it assembles): the entries are left unindexed, which
    // Find walks, and the followers where they were learned: indexing and compacting tables
    // that are read once is memory touched for nothing.
    void FinishUnindexed();
    // Adds what the tables hold, exactly as MergeTables of them into this learner's tables
    // would, and so as learning here the text they were learned from would. Faster than
    // MergeTables, since the learner knows every pair it linked. Called where a text may be cut
    // (see LastCut) or between texts; what was fed before is taken in first.
    // REQUIRES: the text fed since the last Finish ends at such a place.
    void Merge(const CWordTable& firstWords, const CWordTable& midWords,
               const CWordTable& lastWords);

private:
    class CState;
    std::unique_ptr<CState> m_state;
};

// The last place, after the start of text, where the learner is as it is at the start of a
// text, so that learning on from there is the same as learning a new text from there; 0 if
// there is none. These are the places after the first separator that ends a word when, back
// to the last sentence end or the start of the text, no two words were linked: each word
// since then ended with a breaking separator. With beginsFresh, text begins at such a place
// (the start of a text is one); without it, only what the text itself shows counts. Joining
// lines, a line break after a word breaks only once a second one shows it: the place is after
// that one.
std::size_t LastCut(std::string_view text, bool beginsFresh = true, bool joinLines = false);

// a-z, A-Z and the apostrophe: the bytes that make words.
constexpr bool IsWordByte(char byte) {
    const auto folded = static_cast<unsigned char>(static_cast<unsigned char>(byte) | 0x20u);
    return (folded >= 'a' && folded <= 'z') || byte == '\'';
}

// Counts the words of a text handed over in pieces of any sizes, cut as the learner cuts
// them.
class CWordCounter {
public:
    void Feed(std::string_view piece);
    std::uint64_t Words() const { return m_words; }

private:
    bool m_inWord = false;
    std::uint64_t m_words = 0;
};

// Adds what the text shows to the tables; never removes anything. The text is taken as
// 8-bit bytes: only a-z, A-Z and the apostrophe make words. One Feed and a Finish.
void LearnText(std::string_view text, CWordTable& firstWords, CWordTable& midWords,
               CWordTable& lastWords, const LearningOptions& options = {});

} // namespace parrotix
