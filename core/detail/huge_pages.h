// Big blocks on huge pages: the core's one call into the system beyond the standard library
// (madvise), so that a big array faults in once per 2 MiB instead of once per 4 KiB, and its
// lookups miss the TLB less.
#pragma once

#include <cstddef>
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

} // namespace parrotix::detail
