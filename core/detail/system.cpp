/*
 * Supplies memory on huge pages and threads whose stacks are mapped and unmapped here. A size goes
 * through one rounding rule that decides between an aligned, advised block and the plain heap, and
 * release applies the same rule again. A thread's function, stack and handle sit in one heap-held
 * state, whose destructor joins the thread before it gives the stack back.
 */
#include "system.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <system_error>
#include <utility>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace parrotix::detail {

void AdviseHugePages(void* block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = kHugePage;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
    // Rounding the end down can put it at or below first, as for a 2 MiB block that starts off a
    // boundary; then nothing is advised.
    const std::uintptr_t end = (start + bytes) & ~(kHuge - 1);
    // Advice only: where the kernel does not offer huge pages nothing changes.
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

std::size_t HugeBlockBytes(std::size_t bytes) {
    return bytes < kHugePage / 2 ? 0 : (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

void* AllocateHugeBlock(std::size_t blockBytes) noexcept {
    // aligned_alloc is given a size that is a multiple of the alignment, which HugeBlockBytes sees
    // to.
    void* block = std::aligned_alloc(kHugePage, blockBytes);
    if (block)
        AdviseHugePages(block, blockBytes);
    return block;
}

namespace {

class CHugePageResource final : public std::pmr::memory_resource {
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        const std::size_t blockBytes = HugeBlockBytes(bytes);
        if (blockBytes == 0)
            return ::operator new(bytes, std::align_val_t(alignment));
        void* block = AllocateHugeBlock(blockBytes);
        if (!block)
            throw std::bad_alloc();
        return block;
    }
    void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
        // Blocks from aligned_alloc go to free and the others to the aligned operator delete; the
        // caller's size must match the one allocated, or the wrong one is called.
        if (HugeBlockBytes(bytes) == 0)
            ::operator delete(block, std::align_val_t(alignment));
        else
            std::free(block);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }
};

} // namespace

std::pmr::memory_resource* HugePageResource() {
    static CHugePageResource resource;
    return &resource;
}

namespace {

// As much as a thread of the C library's gets by default.
constexpr std::size_t kStackBytes = std::size_t{8} << 20;

} // namespace

struct CThread::State {
    std::function<void()> run;
    void* stack = MAP_FAILED;
    std::size_t stackBytes = 0;
    pthread_t thread{};
    bool started = false;

    // The join comes first because the thread still runs on the stack and reads run. The members
    // are destroyed only after this body, so run outlives the thread too.
    ~State() {
        if (started)
            pthread_join(thread, nullptr);
        if (stack != MAP_FAILED)
            munmap(stack, stackBytes);
    }
    static void* Run(void* state) {
        static_cast<State*>(state)->run();
        return nullptr;
    }
};

// If a step below throws, m_state is already built and its destructor unmaps whatever stack was
// mapped, with no join as started is still false.
CThread::CThread(std::function<void()> run) : m_state(std::make_unique<State>()) {
    State& state = *m_state;
    state.run = std::move(run);
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t guard = page > 0 ? static_cast<std::size_t>(page) : 4096;
    state.stackBytes = kStackBytes + guard;
    // Untouched pages cost nothing but address space; the lowest one is left unmapped, so
    // that running past the stack faults rather than writes over something else.
    state.stack = mmap(nullptr, state.stackBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (state.stack == MAP_FAILED)
        throw std::system_error(errno, std::generic_category(), "no stack for a thread");
    mprotect(state.stack, guard, PROT_NONE);
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error == 0) {
        // pthread_attr_setstack takes the lowest usable address, so the guard page is skipped and
        // exactly kStackBytes remain above it.
        error = pthread_attr_setstack(&attributes, static_cast<char*>(state.stack) + guard,
                                      kStackBytes);
        if (error == 0)
            error = pthread_create(&state.thread, &attributes, &State::Run, &state);
        pthread_attr_destroy(&attributes);
    }
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "no thread");
    // Set only after pthread_create succeeded, since joining a handle that was never filled is
    // undefined.
    state.started = true;
}

CThread::~CThread() = default;

} // namespace parrotix::detail
