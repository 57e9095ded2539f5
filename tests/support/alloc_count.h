// Counts every allocation of the program it is linked into (or preloaded into) by standing in
// for malloc, calloc, realloc, aligned_alloc and posix_memalign, so that blocks from realloc
// count as well as those from operator new. Not for a sanitizer build, which stands in for
// them itself.
#pragma once

namespace parrotix::test {

// Allocations since the program started.
unsigned long AllocationCount();

} // namespace parrotix::test
