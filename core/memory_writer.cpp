// The memory file's writer (memory_format.h): the tables formatted into blocks of text that
// are handed on in file order, on threads of their own for large tables.
#include "memory_format.h"

#include "detail/memory_tokens.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace parrotix {

namespace {

using detail::HeaderTable;
using detail::kSeparator;

// What the one-thread writer gathers before it hands it on.
constexpr std::size_t kBlockBytes = std::size_t{1} << 16;
// From this many entries up the tables are formatted on several threads: saving the KJV's
// memory file (14,600 entries, 1 MB) took 3.6 ms so against 5.3 ms on one thread, that of
// its first MB (5,800 entries) about as long either way, and smaller ones a quarter longer.
constexpr std::size_t kParallelWriteEntries = std::size_t{1} << 13;

// Text gathered with one check for room per word, where std::string's appends made three,
// each a call: formatting the dictionary's memory file on one thread took 17 ms instead of
// 22 ms.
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

// That many entries from first on, after a table's header when the piece opens the table.
struct CPiece {
    std::string_view header; // empty unless the piece is the table's first
    const CWordEntry* first;
    std::size_t entries;
};

// full(block) is called after each entry, and false from it stops the formatting.
template <class Full> bool Format(const CPiece& piece, CTextBlock& block, Full&& full) {
    if (!piece.header.empty())
        block.PutLine(piece.header);
    const CWordEntry* entry = piece.first;
    for (std::size_t i = 0; i < piece.entries; ++i, entry = entry->GetNext()) {
        block.PutWord(entry->WordView());
        block.PutLine(kSeparator);
        for (const CFollower* f = entry->GetFirstFollower(); f; f = f->GetNext())
            block.PutWord(f->WordView());
        block.PutLine(kSeparator);
        if (!full(block))
            return false;
    }
    return true;
}

bool WriteOnThisThread(const Sections& sections, const MemoryBlockSink& sink) {
    CTextBlock block;
    const auto handOnIfFull = [&sink](CTextBlock& full) {
        if (full.Size() < kBlockBytes)
            return true;
        const bool taken = sink(full.View());
        full.Clear();
        return taken;
    };
    for (const auto& [header, table] : sections)
        if (!Format({header, table->GetHead(), static_cast<std::size_t>(table->GetCount())}, block,
                    handOnIfFull))
            return false;
    return block.Size() == 0 || sink(block.View());
}

// The calling thread cuts the tables into pieces of about the same number of lines and hands
// them to the threads, which format them, a few ahead of the one being handed on, each into a
// slot of a ring that is used again once its piece is handed on, so that the blocks are not
// page-faulted in anew. The calling thread then hands the pieces on to the sink in order.
// Pieces of the same number of entries would not do: the first 2,048 of the dictionary's
// middle words hold 45% of the table's text.
class CParallelWriter {
public:
    CParallelWriter(const Sections& sections, const MemoryWritePlan& plan)
        : m_sections(sections), m_threads(plan.threads),
          m_pieceLines(std::max<std::size_t>(plan.pieceLines, 1)), m_slots(plan.threads * 2) {}
    CParallelWriter(const CParallelWriter&) = delete;
    CParallelWriter& operator=(const CParallelWriter&) = delete;

    // False when the sink refused a block; what stopped a thread (std::bad_alloc) is
    // rethrown here.
    bool Write(const MemoryBlockSink& sink) {
        std::vector<std::jthread> workers;
        const auto stopAll = [this, &workers] {
            {
                const std::lock_guard lock(m_mutex);
                m_stop = true;
            }
            m_changed.notify_all();
            workers.clear(); // joins
        };
        try {
            for (std::size_t i = 0; i < m_threads; ++i)
                workers.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            // Fewer threads than asked for do the same work; none, and this one does it.
            if (workers.empty())
                return WriteOnThisThread(m_sections, sink);
        }
        bool taken = true;
        try {
            Cut();
            for (std::size_t next = 0; taken && next < m_pieces.size(); ++next) {
                Slot& slot = m_slots[next % m_slots.size()];
                {
                    std::unique_lock lock(m_mutex);
                    m_pieceDone.wait(lock, [&] { return slot.done == next + 1 || m_error; });
                    if (m_error)
                        break;
                }
                taken = sink(slot.block.View());
                {
                    const std::lock_guard lock(m_mutex);
                    m_handedOn = next + 1;
                }
                m_changed.notify_all();
            }
        } catch (...) {
            stopAll();
            throw;
        }
        stopAll();
        if (m_error)
            std::rethrow_exception(m_error);
        return taken;
    }

private:
    // A slot apiece on lines of its own: with neighbours' blocks on one line, their threads
    // took each other's line at every word, and four threads formatted no faster than one.
    struct alignas(128) Slot {
        CTextBlock block;
        std::size_t done = 0; // the number of the piece it holds, plus one, once formatted
    };

    // Each piece is handed to the threads as soon as it is cut.
    void Cut() {
        const auto publish = [this](const CPiece& piece) {
            {
                const std::lock_guard lock(m_mutex);
                m_pieces.push_back(piece);
            }
            m_changed.notify_one();
        };
        for (const auto& [header, table] : m_sections) {
            CPiece piece{header, table->GetHead(), 0};
            std::size_t lines = 0;
            for (const CWordEntry* entry = piece.first; entry; entry = entry->GetNext()) {
                if (lines >= m_pieceLines) {
                    publish(piece);
                    piece = {{}, entry, 0};
                    lines = 0;
                }
                ++piece.entries;
                lines += 3 + static_cast<std::size_t>(entry->GetFollowerCount());
            }
            publish(piece);
        }
        {
            const std::lock_guard lock(m_mutex);
            m_allCut = true;
        }
        m_changed.notify_all();
    }

    void Work() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stop || m_next < m_pieces.size() || m_allCut; });
            if (m_stop || m_next == m_pieces.size())
                return;
            const std::size_t number = m_next++;
            // Pieces are taken in order, so the slot's earlier piece was taken before and
            // is handed on without waiting for this one.
            m_changed.wait(lock, [&] { return m_stop || number < m_handedOn + m_slots.size(); });
            if (m_stop)
                return;
            const CPiece piece = m_pieces[number];
            Slot& slot = m_slots[number % m_slots.size()];
            lock.unlock();
            try {
                slot.block.Clear();
                Format(piece, slot.block, [](const CTextBlock&) { return true; });
            } catch (...) {
                lock.lock();
                m_error = std::current_exception();
                m_stop = true;
                m_pieceDone.notify_all();
                m_changed.notify_all();
                return;
            }
            lock.lock();
            slot.done = number + 1;
            m_pieceDone.notify_all();
        }
    }

    const Sections m_sections;
    const std::size_t m_threads;
    const std::size_t m_pieceLines;
    std::vector<Slot> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_pieceDone; // a slot's piece is formatted, or a thread failed
    // A piece was cut or handed on, all are cut, or all must stop.
    std::condition_variable m_changed;
    std::deque<CPiece> m_pieces; // those cut so far; a deque, so that cutting moves none
    std::size_t m_next = 0;      // the next piece to take
    std::size_t m_handedOn = 0;  // the pieces handed on to the sink
    bool m_allCut = false;
    bool m_stop = false;
    std::exception_ptr m_error;
};

} // namespace

MemoryWritePlan DefaultMemoryWritePlan(const CWordTable& firstWords, const CWordTable& midWords,
                                       const CWordTable& lastWords) {
    const auto entries = static_cast<std::size_t>(firstWords.GetCount()) +
                         static_cast<std::size_t>(midWords.GetCount()) +
                         static_cast<std::size_t>(lastWords.GetCount());
    if (entries < kParallelWriteEntries)
        return {1, 0};
    // Saving the dictionary's memory file took 31 ms formatted on one thread, 20 ms on four,
    // and no less on six or eight: the disk takes the rest. Pieces of 8,192 lines made it a
    // fifth slower, of 131,072 no faster; a slot holds about 300 KB at 32,768.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return {std::min<std::size_t>(cores, 4), std::size_t{1} << 15};
}

bool WriteMemoryBlocks(const CWordTable& firstWords, const CWordTable& midWords,
                       const CWordTable& lastWords, const MemoryBlockSink& sink,
                       const MemoryWritePlan& plan) {
    const Sections sections = InFileOrder(firstWords, midWords, lastWords);
    if (plan.threads <= 1)
        return WriteOnThisThread(sections, sink);
    CParallelWriter writer(sections, plan);
    return writer.Write(sink);
}

bool WriteMemory(std::ostream& out, const CWordTable& firstWords, const CWordTable& midWords,
                 const CWordTable& lastWords) {
    WriteMemoryBlocks(
        firstWords, midWords, lastWords,
        [&out](std::string_view bytes) {
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            return static_cast<bool>(out);
        },
        DefaultMemoryWritePlan(firstWords, midWords, lastWords));
    out.flush();
    return static_cast<bool>(out);
}

} // namespace parrotix
