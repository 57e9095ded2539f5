#include "flat_array.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace parrotix::detail {

void AdviseHugePages(void* block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = kHugePage;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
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
    void* block = std::aligned_alloc(kHugePage, blockBytes);
    if (block)
        AdviseHugePages(block, blockBytes);
    return block;
}

void FaultIn(void* block, std::size_t bytes) {
    // The smallest page there is: where the block is in huge pages the first write of each
    // faults it in, and the rest cost next to nothing.
    constexpr std::size_t kPage = 4096;
    auto* const bytesOf = static_cast<volatile unsigned char*>(block);
    for (std::size_t at = 0; at < bytes; at += kPage)
        bytesOf[at] = 0;
}

} // namespace parrotix::detail
