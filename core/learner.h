// Learning: cuts a text into words and sentences and records first words, links between
// neighbouring words and last words in the three tables.
//
// Thread safety: none. A learner and its tables belong to one thread; it holds references to
// the tables, which must outlive it.
#pragma once

#include "word_table.h"

#include <memory>
#include <string_view>

namespace parrotix {

// Learns one text handed over in pieces of any sizes, exactly as if it came whole: a word or
// a run of separators cut by a piece boundary is taken as one. Between construction and the
// last Finish nothing else may change the tables, since it remembers what they answered.
class CLearner {
public:
    CLearner(CWordTable& firstWords, CWordTable& midWords, CWordTable& lastWords);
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

private:
    class CState;
    std::unique_ptr<CState> m_state;
};

// Adds what the text shows to the tables; never removes anything. The text is taken as
// 8-bit bytes: only a-z, A-Z and the apostrophe make words. One Feed and a Finish.
void LearnText(std::string_view text, CWordTable& firstWords, CWordTable& midWords,
               CWordTable& lastWords);

} // namespace parrotix
