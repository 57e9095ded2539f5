#include "memory_format.h"

#include <array>
#include <string>
#include <string_view>

namespace parrotix {

namespace {

constexpr std::string_view kFirstHeader = "FIRSTWORDS";
constexpr std::string_view kMidHeader = "MIDWORDS";
constexpr std::string_view kLastHeader = "LASTWORDS";
constexpr std::string_view kSeparator = "---";
constexpr std::size_t kChunk = 1 << 16;

bool IsHeader(std::string_view word) {
    return word == kFirstHeader || word == kMidHeader || word == kLastHeader;
}

constexpr bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

class CReader {
public:
    CReader(CWordTable& first, CWordTable& mid, CWordTable& last)
        : m_first(first), m_mid(mid), m_last(last) {}

    // False when reading must stop.
    bool Token(std::string_view token) {
        m_sawToken = true;
        if (token == kFirstHeader || token == kMidHeader || token == kLastHeader) {
            m_table = token == kFirstHeader ? &m_first : token == kMidHeader ? &m_mid : &m_last;
            m_inFollowers = false;
            return true;
        }
        if (!m_table)
            return false;
        if (token.front() == '-') {
            m_inFollowers = !m_inFollowers;
            return true;
        }
        // A lone backslash is never written for an escaped word, so it stays a word.
        if (token.front() == '\\' && token.size() > 1)
            token.remove_prefix(1);
        if (!m_inFollowers)
            m_entry = m_table->Append(token);
        else if (m_entry)
            m_entry->AddFollower(token);
        return true;
    }

    bool SawToken() const { return m_sawToken; }
    bool SawHeader() const { return m_table != nullptr; }

private:
    CWordTable& m_first;
    CWordTable& m_mid;
    CWordTable& m_last;
    CWordTable* m_table = nullptr;
    CWordEntry* m_entry = nullptr;
    bool m_inFollowers = false;
    bool m_sawToken = false;
};

void PutWord(std::string& out, std::string_view word) {
    if (IsHeader(word) || word.front() == '\\')
        out += '\\';
    out += word;
    out += '\n';
}

} // namespace

MemoryReadResult ReadMemory(std::istream& in, CWordTable& firstWords, CWordTable& midWords,
                            CWordTable& lastWords) {
    CReader reader(firstWords, midWords, lastWords);
    std::streambuf* buffer = in.rdbuf();
    std::string chunk(kChunk, '\0');
    std::string partial; // a token cut by the chunk's end
    bool stopped = false;
    bool failed = buffer == nullptr;
    while (!stopped && !failed) {
        std::streamsize got = 0;
        try {
            got = buffer->sgetn(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        } catch (...) {
            failed = true;
            break;
        }
        if (got <= 0)
            break;
        const std::string_view data(chunk.data(), static_cast<std::size_t>(got));
        std::size_t i = 0;
        if (!partial.empty()) {
            while (i < data.size() && !IsSpace(data[i]))
                ++i;
            partial.append(data.substr(0, i));
            if (i == data.size())
                continue;
            stopped = !reader.Token(partial);
            partial.clear();
        }
        while (!stopped) {
            while (i < data.size() && IsSpace(data[i]))
                ++i;
            const std::size_t start = i;
            while (i < data.size() && !IsSpace(data[i]))
                ++i;
            if (i == data.size()) {
                partial.assign(data.substr(start));
                break;
            }
            stopped = !reader.Token(data.substr(start, i - start));
        }
    }
    if (!stopped && !failed && !partial.empty())
        reader.Token(partial);
    if (failed || in.bad()) {
        in.setstate(std::ios::badbit);
        return MemoryReadResult::ReadError;
    }
    if (!reader.SawToken())
        return MemoryReadResult::Empty;
    return reader.SawHeader() ? MemoryReadResult::Loaded : MemoryReadResult::NotMemoryFile;
}

bool WriteMemory(std::ostream& out, const CWordTable& firstWords, const CWordTable& midWords,
                 const CWordTable& lastWords) {
    const std::array<std::pair<std::string_view, const CWordTable*>, 3> sections{{
        {kFirstHeader, &firstWords},
        {kMidHeader, &midWords},
        {kLastHeader, &lastWords},
    }};
    std::string buffer;
    buffer.reserve(kChunk + 4096);
    auto flushIfFull = [&] {
        if (buffer.size() >= kChunk) {
            out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            buffer.clear();
        }
    };
    for (const auto& [header, table] : sections) {
        buffer += header;
        buffer += '\n';
        for (const CWordEntry* entry = table->GetHead(); entry; entry = entry->GetNext()) {
            PutWord(buffer, entry->Word());
            buffer += kSeparator;
            buffer += '\n';
            for (const CFollower* f = entry->GetFirstFollower(); f; f = f->GetNext()) {
                PutWord(buffer, f->Word());
                flushIfFull();
            }
            buffer += kSeparator;
            buffer += '\n';
            flushIfFull();
        }
    }
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    out.flush();
    return static_cast<bool>(out);
}

} // namespace parrotix
