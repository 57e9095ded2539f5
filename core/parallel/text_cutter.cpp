#include "text_cutter.h"

#include "detail/system.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace parrotix::detail {

namespace {

// How far back a search for a cut looks into what the last search saw.
constexpr std::size_t kCutContext = std::size_t{4} << 10;
// Past a string's own few bytes, which would move with the piece and leave its view behind.
constexpr std::size_t kLeast = 64;

} // namespace

// Through the core's resource for big arrays, which is stateless: any of these frees what
// another took.
template <class T> T* CHugePageAllocator<T>::allocate(std::size_t count) {
    return static_cast<T*>(HugePageResource()->allocate(count * sizeof(T), alignof(T)));
}

template <class T> void CHugePageAllocator<T>::deallocate(T* block, std::size_t count) {
    HugePageResource()->deallocate(block, count * sizeof(T), alignof(T));
}

template struct CHugePageAllocator<char>;

void LearnPiece(CLearner& learner, const Piece& piece) {
    const std::string_view text = piece.text;
    std::size_t from = 0;
    for (const std::size_t end : piece.ends) {
        learner.Feed(text.substr(from, end - from));
        learner.Finish();
        from = end;
    }
    if (from < text.size())
        learner.Feed(text.substr(from));
}

void CTextCutter::Append(std::string_view bytes, bool inPlace) {
    if (inPlace && m_piece.buffer.empty() &&
        (m_piece.text.empty() || m_piece.text.data() + m_piece.text.size() == bytes.data())) {
        const char* const start = m_piece.text.empty() ? bytes.data() : m_piece.text.data();
        m_piece.text = std::string_view(start, m_piece.text.size() + bytes.size());
        return;
    }
    if (m_piece.buffer.empty()) {
        m_piece.buffer.reserve(std::max({m_pieceBytes, m_piece.text.size(), kLeast}) +
                               bytes.size());
        m_piece.buffer.assign(m_piece.text);
    }
    m_piece.buffer.append(bytes);
    m_piece.text = m_piece.buffer;
}

void CTextCutter::EndText() {
    if (!AtTextEnd())
        m_piece.ends.push_back(m_piece.text.size());
}

bool CTextCutter::Cut(Piece& piece) {
    const std::size_t open = m_piece.ends.empty() ? 0 : m_piece.ends.back();
    const std::size_t from =
        std::max(open, m_searched > kCutContext ? m_searched - kCutContext : 0);
    std::size_t cut = LastCut(m_piece.text.substr(from), from == open, m_joinLines);
    if (cut)
        cut += from;
    else if (open > 0)
        cut = open;
    if (cut == 0) {
        m_searched = m_piece.text.size();
        return false;
    }
    piece = TakeAll();
    if (cut < piece.text.size()) {
        const std::string_view rest = piece.text.substr(cut);
        if (piece.buffer.empty()) {
            m_piece.text = rest; // in the caller's text, where it goes on
        } else {
            m_piece.buffer.reserve(std::max({m_pieceBytes, rest.size(), kLeast}));
            m_piece.buffer.assign(rest);
            m_piece.text = m_piece.buffer;
            piece.buffer.resize(cut);
        }
        piece.text = piece.text.substr(0, cut);
    }
    assert(piece.ends.empty() || piece.ends.back() <= piece.text.size());
    return true;
}

Piece CTextCutter::TakeAll() {
    Piece piece = std::move(m_piece);
    m_piece = Piece{};
    m_searched = 0;
    return piece;
}

} // namespace parrotix::detail
