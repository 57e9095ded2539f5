#include "line_joiner.h"

#include "learner.h"

#include <algorithm>
#include <cstring>

namespace parrotix {

namespace {

// Joins what is known of text, where afterWord says whether a word's byte came just before
// it, and returns how far that is: all of it, or up to a break after a word that the end of
// text leaves open unless atEnd. The text goes on in a later piece unless atEnd.
std::size_t JoinKnown(char* text, std::size_t size, bool afterWord, bool atEnd) {
    const auto next = [&](std::size_t from, char byte) {
        const void* found = std::memchr(text + from, byte, size - from);
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text) : size;
    };
    // Both found once and again only when passed: memchr runs at memory speed, a loop over
    // the bytes would not.
    std::size_t lf = next(0, '\n');
    std::size_t cr = next(0, '\r');
    std::size_t at = 0;
    while (at < size) {
        if (lf < at)
            lf = next(at, '\n');
        if (cr < at)
            cr = next(at, '\r');
        const std::size_t lineBreak = std::min(lf, cr);
        if (lineBreak == size)
            return size;
        const bool wordBefore = lineBreak == 0 ? afterWord : IsWordByte(text[lineBreak - 1]);
        at = lineBreak + 1;
        if (!wordBefore)
            continue;
        if (text[lineBreak] == '\r' && at < size && text[at] == '\n')
            ++at;
        std::size_t end = at;
        while (end < size && !IsWordByte(text[end]) && text[end] != '\n' && text[end] != '\r')
            ++end;
        if (end == size)
            return atEnd ? size : lineBreak;
        if (IsWordByte(text[end]))
            text[lineBreak] = ' ';
        at = end;
    }
    return size;
}

} // namespace

void JoinLinesInPlace(std::span<char> text) {
    JoinKnown(text.data(), text.size(), false, true);
}

void CLineJoiner::Feed(std::string_view piece, const Sink& sink) {
    if (piece.empty())
        return;
    m_buffer.resize(m_held);
    m_buffer.append(piece);
    // What was held back begins with a break after a word.
    const bool afterWord = m_held > 0 || m_afterWord;
    const std::size_t known = JoinKnown(m_buffer.data(), m_buffer.size(), afterWord, false);
    if (known > 0) {
        sink(std::string_view(m_buffer).substr(0, known));
        m_afterWord = IsWordByte(m_buffer[known - 1]);
    }
    m_buffer.erase(0, known);
    // What is held is the break and separators the learner ignores after it, none of them a
    // line break: past a bound, only the break itself is kept.
    constexpr std::size_t kMostHeld = std::size_t{64} << 10;
    if (m_buffer.size() > kMostHeld)
        m_buffer.resize(m_buffer[0] == '\r' && m_buffer[1] == '\n' ? 2 : 1);
    m_held = m_buffer.size();
}

void CLineJoiner::Finish(const Sink& sink) {
    if (m_held > 0)
        sink(std::string_view(m_buffer).substr(0, m_held));
    m_buffer.clear();
    m_held = 0;
    m_afterWord = false;
}

} // namespace parrotix
