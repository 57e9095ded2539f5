#include "huge_heap.h"

#include "word_table.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// glibc's allocator only: the sanitizers bring their own.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#if defined(MADV_HUGEPAGE)
#define PARROTIX_HEAP_ON_HUGE_PAGES 1
#endif
#endif

namespace parrotix::cli {

namespace {

#if defined(PARROTIX_HEAP_ON_HUGE_PAGES)
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
constexpr std::size_t kPad = std::size_t{32} << 20;

// Held for the life of the process: the room from the old end of the heap up to the first
// huge-page boundary, so that what comes after starts in the advised part.
void* g_belowBoundary = nullptr;
#endif

} // namespace

// The tables are thousands of small blocks besides their big arrays. On 4 KiB pages each
// first touch is a page fault, 3.7 us apiece here: half of the faults of loading the KJV's
// memory file. glibc can advise huge pages for its heap itself, but only from a tunable in
// the environment, read before main. So the heap is grown here once by a large pad, the
// pad advised, and the heap's next block placed at the first boundary inside it:
// stats 0.94x, learn of the KJV 0.94x, of dense text 0.91x. The pad is address space only;
// a huge page is taken when first touched.
void PutHeapOnHugePages() {
#if defined(PARROTIX_HEAP_ON_HUGE_PAGES)
    if (g_belowBoundary)
        return;
    // Blocks up to the pad come from the heap too, and a freed pad is kept, not trimmed.
    if (!mallopt(M_MMAP_THRESHOLD, static_cast<int>(kPad)) ||
        !mallopt(M_TOP_PAD, static_cast<int>(kPad)) ||
        !mallopt(M_TRIM_THRESHOLD, static_cast<int>(kPad * 2)))
        return;
    void* const brk = sbrk(0);
    if (brk == reinterpret_cast<void*>(-1))
        return;
    // The heap's free end runs from topStart to the break.
    const std::uintptr_t topStart = reinterpret_cast<std::uintptr_t>(brk) - mallinfo2().keepcost;
    std::uintptr_t boundary = (topStart + kHugePage - 1) & ~(kHugePage - 1);
    if (boundary - topStart < 64)
        boundary += kHugePage;
    // Growing the heap writes only at its old and new ends; the advice must come before
    // anything touches the part it covers, or that huge page is lost to 4 KiB pages.
    void* const grow = std::malloc(kPad - kHugePage);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(kHugePage - 1);
    const bool grown = reinterpret_cast<std::uintptr_t>(grow) >= topStart &&
                       reinterpret_cast<std::uintptr_t>(grow) < boundary;
    if (grown && end > boundary)
        madvise(reinterpret_cast<void*>(boundary), end - boundary, MADV_HUGEPAGE);
    std::free(grow);
    if (!grown)
        return;
    // A block's header takes 16 bytes before it, and its size is its request plus 8,
    // rounded up to 16: this block ends where the boundary begins.
    g_belowBoundary = std::malloc(boundary - topStart - 8);
    if (g_belowBoundary)
        NoteHeapOnHugePages();
#endif
}

} // namespace parrotix::cli
