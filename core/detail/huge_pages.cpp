/*
 * Rounds big requests up to whole huge pages, takes them aligned and advises the kernel, while the
 * memory resource at the end sends smaller requests to operator new.
 */
#include "huge_pages.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace parrotix::detail {

void AdviseHugePages(void* block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = kHugePage;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    // The start is rounded up and the end down, so only whole huge pages are advised: a 4 MiB
    // block at 3 MiB gives 4 to 6 MiB, and a block that holds no whole page gives an empty range.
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
    // 1 MiB becomes 2 MiB and 3 MiB becomes 4 MiB; one byte under 1 MiB gives 0.
    return bytes < kHugePage / 2 ? 0 : (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

void* AllocateHugeBlock(std::size_t blockBytes) noexcept {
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
        // The size alone decides how the block is released, so it must be the size it was
        // allocated with.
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

} // namespace parrotix::detail
