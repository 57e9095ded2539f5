// Loaded with LD_PRELOAD into a program to count its calls to malloc, calloc and realloc; the
// count goes to standard error as "allocations: N" when the program exits.
#include <atomic>
#include <cstdio>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
}

namespace {
std::atomic<unsigned long> g_calls{0};

struct Report {
    ~Report() { std::fprintf(stderr, "allocations: %lu\n", g_calls.load()); }
} g_report;
} // namespace

extern "C" {
void* malloc(std::size_t size) {
    ++g_calls;
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    ++g_calls;
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    ++g_calls;
    return __libc_realloc(p, size);
}
}
