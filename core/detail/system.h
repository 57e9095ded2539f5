// The core's calls into the system beyond the standard library: big blocks on huge pages
// (madvise), so that a big array faults in once per 2 MiB instead of once per 4 KiB and its
// lookups miss the TLB less, and threads on stacks of their own (pthread), which are gone
// once the thread is joined.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <memory_resource>

namespace parrotix::detail {

// Asks the kernel to back the whole 2 MiB pages inside the block with huge pages, so that a
// big array faults in once per 2 MiB instead of once per 4 KiB, and its lookups miss the TLB
// less. Where the kernel does not grant the advice nothing changes (row "big arrays in blocks
// at huge-page boundaries, advised" of detail/README.md).
void AdviseHugePages(void* block, std::size_t bytes);

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// The bytes to take for a block of at least that many: whole huge pages from 1 MiB up, where
// faulting in once per 2 MiB pays for the rest of the last page; 0 for a smaller block.
std::size_t HugeBlockBytes(std::size_t bytes);
// A block of that many bytes (from HugeBlockBytes) at a huge-page boundary, advised; null
// when there is no memory for it.
void* AllocateHugeBlock(std::size_t blockBytes) noexcept;

// Blocks of 1 MiB and more at huge-page boundaries (AllocateHugeBlock), smaller ones from
// the heap. For a single array that grows by doubling, as the learner's pair set, and for the
// parallel learner's piece buffers.
std::pmr::memory_resource* HugePageResource();

// A thread on a stack that is unmapped when it is joined. The C library keeps the stacks of
// the threads it made for later ones, and reserves address space for a heap of each thread's
// own; under a limit on the address space (ulimit -v) what a pool of threads left behind
// would then be missing for the work that the calling thread alone goes on with.
class CThread {
public:
    // Throws std::system_error when the system gives no thread, or no stack for it.
    explicit CThread(std::function<void()> run);
    // Joins it.
    ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace parrotix::detail
