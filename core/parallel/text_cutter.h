// Cutting a text into pieces that can be learned apart: each begins where learning on is
// learning a new text (LastCut), so that the pieces' tables put together in order are the
// text's.
//
// Thread safety: a cutter belongs to the thread that feeds it; a piece cut from it may move
// to another thread.
#pragma once

#include "learner.h"

#include <cstddef>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace parrotix::detail {

// Piece buffers in huge pages: the whole text of a stream passes through them (row "piece
// buffers in huge pages" of detail/README.md).
template <class T> struct CHugePageAllocator {
    using value_type = T;
    CHugePageAllocator() = default;
    template <class U> CHugePageAllocator(const CHugePageAllocator<U>&) {}
    T* allocate(std::size_t count);
    void deallocate(T* block, std::size_t count);
    template <class U> bool operator==(const CHugePageAllocator<U>&) const { return true; }
};
using PieceText = std::basic_string<char, std::char_traits<char>, CHugePageAllocator<char>>;

// Text that begins where learning on is learning a new text, with the places in it where a
// text ends.
struct Piece {
    std::string_view text; // in buffer, or in the caller's text fed in place
    PieceText buffer;
    std::vector<std::size_t> ends;
};

// Feeds the piece's texts; the last is left open, since the piece ends where a text may be
// cut.
void LearnPiece(CLearner& learner, const Piece& piece);

class CTextCutter {
public:
    // Cuts where a learner with these lines joined or not is as at the start of a text.
    explicit CTextCutter(bool joinLines) : m_joinLines(joinLines) {}

    // Bytes a piece gets at least before it is cut, unless its text ends first.
    void SetPieceBytes(std::size_t bytes) { m_pieceBytes = bytes; }
    std::size_t PieceBytes() const { return m_pieceBytes; }

    // The next bytes of the text. In place, they stay where they are until the piece is
    // learned, and a piece is a view of them where they follow one another.
    void Append(std::string_view bytes, bool inPlace);
    // The text ends here.
    void EndText();
    // The piece before the last place to cut, which the next piece begins at; false when
    // there is none that the last search did not see.
    bool Cut(Piece& piece);
    // All that was appended, as one piece.
    Piece TakeAll();

    std::size_t Size() const { return m_piece.text.size(); }
    bool Empty() const { return m_piece.text.empty(); }
    // Every text appended has ended.
    bool AtTextEnd() const { return Size() == (m_piece.ends.empty() ? 0 : m_piece.ends.back()); }

private:
    Piece m_piece;
    const bool m_joinLines;
    std::size_t m_pieceBytes = 0;
    std::size_t m_searched = 0; // how much of the piece the last search for a cut saw
};

} // namespace parrotix::detail
