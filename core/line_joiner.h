// Learning a hard-wrapped text across its line ends: a line break (LF, CR LF or a lone CR)
// right after a word is made a space where no other line break comes before the next word,
// so that the words it parts are linked. A blank line between two words, a break after
// anything but a word, and every other separator stay as they are.
//
// Only the break's first byte changes: the learner takes only the first separator after a
// word, and ignores the rest of the run, so "word\r\n  next" learns as "word \n  next".
//
// Thread safety: none; a joiner belongs to one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace parrotix {

// The whole text at once.
void JoinLinesInPlace(std::span<char> text);

// The same for a text handed over in pieces of any sizes: the result does not depend on where
// they are cut. A break whose fate the end of a piece leaves open is held back until it is
// known.
class CLineJoiner {
public:
    using Sink = std::function<void(std::string_view piece)>;
    // Gives sink the joined text up to where it is known; a piece is valid during the call.
    void Feed(std::string_view piece, const Sink& sink);
    // The text ends here: what was held back goes to sink as it is.
    void Finish(const Sink& sink);

private:
    std::string m_buffer; // what was held back, then the piece
    std::size_t m_held = 0;
    bool m_afterWord = false; // the last byte given to sink was a word's
};

} // namespace parrotix
