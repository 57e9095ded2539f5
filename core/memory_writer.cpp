// The memory file's writer (memory_format.h): the tables formatted into blocks of text that
// are handed on in file order.
#include "memory_format.h"

#include "detail/memory_tokens.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace parrotix {

namespace {

using detail::HeaderTable;
using detail::kSeparator;

// What the writer gathers before it hands it on.
constexpr std::size_t kBlockBytes = std::size_t{1} << 16;

// Text gathered with one check for room per word, where std::string's appends made three,
// each a call.
class CTextBlock {
public:
    std::string_view View() const { return {m_text.data(), m_used}; }
    std::size_t Size() const { return m_used; }
    void Clear() { m_used = 0; }

    void PutWord(std::string_view word) {
        // One backslash keeps a word from being read as a header or a follower-list marker;
        // the reader drops exactly one, so a word that already begins with one gets another.
        const bool escaped = HeaderTable(word) || word.front() == '\\' || word.front() == '-';
        char* at = Room(word.size() + 2);
        at[0] = '\\';
        std::memcpy(at + escaped, word.data(), word.size());
        at[escaped + word.size()] = '\n';
        m_used += escaped + word.size() + 1;
    }
    void PutLine(std::string_view line) {
        char* at = Room(line.size() + 1);
        std::memcpy(at, line.data(), line.size());
        at[line.size()] = '\n';
        m_used += line.size() + 1;
    }

private:
    char* Room(std::size_t bytes) {
        if (m_text.size() - m_used < bytes)
            m_text.resize(std::max({m_text.size() * 2, m_used + bytes, kBlockBytes}));
        return m_text.data() + m_used;
    }

    std::string m_text; // its size is the room; the bytes past m_used are not the file's
    std::size_t m_used = 0;
};

using Sections = std::array<std::pair<std::string_view, const CWordTable*>, 3>;

Sections InFileOrder(const CWordTable& firstWords, const CWordTable& midWords,
                     const CWordTable& lastWords) {
    return {{
        {detail::kFirstHeader, &firstWords},
        {detail::kMidHeader, &midWords},
        {detail::kLastHeader, &lastWords},
    }};
}

// The table's section into the block, which is handed on whenever it holds a block's worth
// after an entry; false when the sink refused it.
bool Format(std::string_view header, const CWordTable& table, CTextBlock& block,
            const MemoryBlockSink& sink) {
    block.PutLine(header);
    for (const CWordEntry* entry = table.GetHead(); entry; entry = entry->GetNext()) {
        block.PutWord(entry->WordView());
        block.PutLine(kSeparator);
        for (const CFollower* f = entry->GetFirstFollower(); f; f = f->GetNext())
            block.PutWord(f->WordView());
        block.PutLine(kSeparator);
        if (block.Size() >= kBlockBytes) {
            const bool taken = sink(block.View());
            block.Clear();
            if (!taken)
                return false;
        }
    }
    return true;
}

} // namespace

bool WriteMemoryBlocks(const CWordTable& firstWords, const CWordTable& midWords,
                       const CWordTable& lastWords, const MemoryBlockSink& sink) {
    CTextBlock block;
    for (const auto& [header, table] : InFileOrder(firstWords, midWords, lastWords))
        if (!Format(header, *table, block, sink))
            return false;
    return block.Size() == 0 || sink(block.View());
}

bool WriteMemory(std::ostream& out, const CWordTable& firstWords, const CWordTable& midWords,
                 const CWordTable& lastWords) {
    WriteMemoryBlocks(firstWords, midWords, lastWords, [&out](std::string_view bytes) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(out);
    });
    out.flush();
    return static_cast<bool>(out);
}

} // namespace parrotix
