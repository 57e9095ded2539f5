// Preloaded with LD_PRELOAD into a program to count its allocations; the count goes to
// standard error as "allocations: N" when the program exits.
#include "alloc_count.h"

#include <cstdio>

namespace {

struct Report {
    ~Report() { std::fprintf(stderr, "allocations: %lu\n", parrotix::test::AllocationCount()); }
} g_report;

} // namespace
