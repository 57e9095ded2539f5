// A stream's bytes handed out as a device may give them: in reads no longer than the limit
// asked for each, and an exception in place of any read once failAt bytes were handed out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ios>
#include <streambuf>
#include <string>
#include <utility>

namespace parrotix::test {

class CShortReadsBuffer : public std::streambuf {
public:
    CShortReadsBuffer(std::string bytes, std::function<std::size_t()> longestRead,
                      std::size_t failAt = SIZE_MAX)
        : m_bytes(std::move(bytes)), m_longestRead(std::move(longestRead)), m_failAt(failAt) {}

protected:
    std::streamsize xsgetn(char* out, std::streamsize count) override {
        if (m_at >= m_failAt)
            throw std::ios_base::failure("device gone");
        const std::size_t piece = std::min({m_bytes.size() - m_at, static_cast<std::size_t>(count),
                                            m_longestRead(), m_failAt - m_at});
        std::copy_n(m_bytes.data() + m_at, piece, out);
        m_at += piece;
        return static_cast<std::streamsize>(piece);
    }

private:
    std::string m_bytes;
    std::size_t m_at = 0;
    std::function<std::size_t()> m_longestRead;
    std::size_t m_failAt;
};

} // namespace parrotix::test
