// Preloaded with LD_PRELOAD into a program to count its allocations; the count goes to
// standard error as "allocations: N" when the program exits, with "heap in use: B" beside it,
// the bytes of the blocks not freed by then (glibc's count, every arena and every mapped
// block), which for parrotix-cli are its tables: it leaves them to the system at exit.
#include "alloc_count.h"

#include <cstdio>
#include <malloc.h>

namespace {

struct Report {
    ~Report() {
        const struct mallinfo2 heap = mallinfo2();
        std::fprintf(stderr, "allocations: %lu\nheap in use: %zu\n",
                     parrotix::test::AllocationCount(), heap.uordblks + heap.hblkhd);
    }
} g_report;

} // namespace
