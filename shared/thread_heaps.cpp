#include "thread_heaps.h"

#include <cstdlib> // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace parrotix {

void GrowHeapsInLargeSteps() {
#if defined(__GLIBC__)
    // It also fixes glibc's mmap threshold at its default of 128 KiB, where it would otherwise
    // rise with the blocks freed: big arrays stay in blocks of their own, which realloc moves
    // by remapping.
    mallopt(M_TOP_PAD, 8 << 20);
#endif
}

} // namespace parrotix
