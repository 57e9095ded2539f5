/*
 * Defines the C allocation functions itself: each adds one to a shared atomic counter, then passes
 * the call to glibc's __libc_ function, since calling the public name would recurse without end. A
 * call that fails is counted too.
 */
#include "alloc_count.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {
std::atomic<unsigned long> g_allocations{0};
}

unsigned long parrotix::test::AllocationCount() {
    return g_allocations.load();
}

extern "C" {
void* malloc(std::size_t size) {
    ++g_allocations;
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    ++g_allocations;
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    ++g_allocations;
    return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    ++g_allocations;
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** p, std::size_t alignment, std::size_t size) {
    ++g_allocations;
    *p = __libc_memalign(alignment, size);
    // posix_memalign reports failure by its return value, not through errno.
    return *p ? 0 : ENOMEM;
}
}
