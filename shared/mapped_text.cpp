/*
 * Maps a file read-only and keeps the process running when a mapped page cannot be read. Map opens
 * the file, installs one process-wide SIGBUS handler and registers the mapping's addresses in a
 * fixed table. The handler looks the faulting address up there, puts a zero page in its place and
 * marks the range cut. CutShort reads that mark, and the destructor gives the slot back.
 */
#include "mapped_text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parrotix {

namespace {

constexpr char kEndOfText = '\x1a';

// The mappings the SIGBUS handler stands in for. The handler only loads these atomics.
struct Range {
    // Claims the slot separately from begin, so a slot still being filled is owned but not yet
    // matched by the handler.
    std::atomic<bool> taken{false};
    std::atomic<std::uintptr_t> begin{0}; // 0 while the range is not in use
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> cut{false};
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);

std::array<Range, 64> g_ranges;
std::uintptr_t g_pageSize = 4096;
struct sigaction g_previous {};

extern "C" void OnBusError(int signal, siginfo_t* info, void* context) {
    (void)context;
    const int savedErrno = errno;
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (info->si_code > 0) { // a fault, not a signal sent
        for (Range& range : g_ranges) {
            const std::uintptr_t begin = range.begin.load(std::memory_order_acquire);
            if (begin == 0 || at < begin || at >= range.end.load(std::memory_order_acquire))
                continue;
            // The page the file lost reads as zeros from now on.
            void* const page = reinterpret_cast<void*>(at & ~(g_pageSize - 1));
            // MAP_FIXED replaces the page in place, so the interrupted read runs again on return
            // and succeeds. With 4096-byte pages, a fault at 0x12345 replaces the page at 0x12000.
            if (::mmap(page, g_pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                       0) != MAP_FAILED) {
                range.cut.store(true, std::memory_order_relaxed);
                errno = savedErrno;
                return;
            }
        }
    }
    // Not one of ours: the fault comes again on return and is handled as before.
    ::sigaction(SIGBUS, &g_previous, nullptr);
    // A sent signal has no faulting instruction to repeat, so it is raised again for the restored
    // action.
    if (info->si_code <= 0)
        ::raise(signal);
    errno = savedErrno;
}

bool InstallHandler() {
    // Runs once, and a failure is remembered too. The page size is set before the handler that
    // uses it can run.
    static const bool installed = [] {
        if (const long size = ::sysconf(_SC_PAGESIZE); size > 0)
            g_pageSize = static_cast<std::uintptr_t>(size);
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &g_previous) == 0;
    }();
    return installed;
}

int Register(const char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < g_ranges.size(); ++i) {
        Range& range = g_ranges[i];
        if (range.taken.exchange(true, std::memory_order_acquire))
            continue;
        range.cut.store(false, std::memory_order_relaxed);
        range.end.store(reinterpret_cast<std::uintptr_t>(bytes) + size, std::memory_order_release);
        // Stored last: a handler that sees a nonzero begin also sees the matching end.
        range.begin.store(reinterpret_cast<std::uintptr_t>(bytes), std::memory_order_release);
        return static_cast<int>(i);
    }
    return -1;
}

} // namespace

TextReadResult CMappedText::Map(const QString& path) {
    if (TextReadResult opened = OpenTextFile(path, m_file); opened.status != TextReadStatus::Ok)
        return opened;
    struct stat status {};
    if (::fstat(m_file.handle(), &status) != 0 || status.st_size <= 0 || !InstallHandler())
        return {TextReadStatus::Ok, {}};
    const auto size = static_cast<std::size_t>(status.st_size);
    void* const bytes = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, m_file.handle(), 0);
    if (bytes == MAP_FAILED)
        return {TextReadStatus::Ok, {}};
    m_range = Register(static_cast<const char*>(bytes), size);
    // All 64 slots are taken, and an unregistered mapping would have no protection from SIGBUS.
    if (m_range < 0) {
        ::munmap(bytes, size);
        return {TextReadStatus::Ok, {}};
    }
    m_bytes = static_cast<const char*>(bytes);
    m_size = size;
    m_text = std::string_view(m_bytes, m_size);
    // The search itself reads the pages, so it must follow Register. m_size keeps the full length
    // for munmap: "ab\x1acd" has size 5 but text "ab".
    if (const std::size_t end = m_text.find(kEndOfText); end != std::string_view::npos)
        m_text = m_text.substr(0, end);
    return {TextReadStatus::Ok, {}};
}

CMappedText::~CMappedText() {
    if (!m_bytes)
        return;
    Range& range = g_ranges[static_cast<std::size_t>(m_range)];
    // Cleared before munmap so the handler no longer matches addresses that may be reused; taken
    // is released last, once the slot is empty.
    range.begin.store(0, std::memory_order_release);
    ::munmap(const_cast<char*>(m_bytes), m_size);
    range.end.store(0, std::memory_order_relaxed);
    range.taken.store(false, std::memory_order_release);
}

bool CMappedText::CutShort() const {
    if (!m_bytes)
        return false;
    if (g_ranges[static_cast<std::size_t>(m_range)].cut.load(std::memory_order_relaxed))
        return true;
    struct stat status {};
    // Finds cuts that raised no fault, such as 5000 bytes shortened to 4500 within the same page.
    return ::fstat(m_file.handle(), &status) != 0 ||
           static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)) < m_size;
}

} // namespace parrotix
