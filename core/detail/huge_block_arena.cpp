/*
 * Serves memory from huge blocks where it can and from the aligned operator new otherwise. The
 * arena takes its one block in Expect, moves m_used forward through it and frees it only when
 * destroyed; the page resource gives each big request its own block. Blocks go back through
 * std::free and the rest through operator delete, so each deallocation must first tell which kind
 * it holds.
 */
#include "huge_block_arena.h"

#include "flat_array.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace parrotix::detail {

CHugeBlockArena::~CHugeBlockArena() {
    std::free(m_block);
}

void CHugeBlockArena::Expect(std::size_t bytes) noexcept {
    const std::size_t size = HugeBlockBytes(bytes);
    // A block once taken stays, since arrays may already lie in it.
    if (m_block || size == 0)
        return;
    m_block = static_cast<std::byte*>(AllocateHugeBlock(size));
    if (m_block)
        m_size = size;
}

void* CHugeBlockArena::do_allocate(std::size_t bytes, std::size_t alignment) {
    // With 13 bytes used and an alignment of 8, start is 16. The size is compared with what is
    // left, because start + bytes could overflow.
    const std::size_t start = (m_used + alignment - 1) & ~(alignment - 1);
    if (m_block && start <= m_size && bytes <= m_size - start) {
        m_used = start + bytes;
        return m_block + start;
    }
    return ::operator new(bytes, std::align_val_t(alignment));
}

void CHugeBlockArena::do_deallocate(void* block, std::size_t, std::size_t alignment) {
    // Compared as integers, since ordering pointers into different blocks is unspecified.
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    const auto first = reinterpret_cast<std::uintptr_t>(m_block);
    if (m_block && address >= first && address < first + m_size)
        return;
    ::operator delete(block, std::align_val_t(alignment));
}

namespace {

class CHugePageResource final : public std::pmr::memory_resource {
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        const std::size_t blockBytes = HugeBlockBytes(bytes);
        if (blockBytes == 0)
            return ::operator new(bytes, std::align_val_t(alignment));
        void* block = AllocateHugeBlock(blockBytes);
        // A memory resource must throw rather than return null, where Expect can just go without.
        if (!block)
            throw std::bad_alloc();
        return block;
    }
    void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
        // The size decides again here, so callers must pass the one they allocated with.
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
