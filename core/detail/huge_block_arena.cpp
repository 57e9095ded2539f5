/*
 * Hands out aligned parts of one huge-page block by moving a mark forward, with operator new as
 * the fallback, and tells by address on release which of the two a pointer came from.
 */
#include "huge_block_arena.h"

#include "flat_array.h"
#include "system.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace parrotix::detail {

CHugeBlockArena::~CHugeBlockArena() {
    std::free(m_block);
}

void CHugeBlockArena::Expect(std::size_t bytes) noexcept {
    const std::size_t size = HugeBlockBytes(bytes);
    if (m_block || size == 0)
        return;
    m_block = static_cast<std::byte*>(AllocateHugeBlock(size));
    if (m_block)
        m_size = size;
}

void* CHugeBlockArena::do_allocate(std::size_t bytes, std::size_t alignment) {
    // The mark is rounded up to the alignment, a power of two: with 10 bytes used and an alignment
    // of 8, (10 + 7) & ~7 starts the part at 16.
    const std::size_t start = (m_used + alignment - 1) & ~(alignment - 1);
    if (m_block && start <= m_size && bytes <= m_size - start) {
        m_used = start + bytes;
        return m_block + start;
    }
    return ::operator new(bytes, std::align_val_t(alignment));
}

void CHugeBlockArena::do_deallocate(void* block, std::size_t, std::size_t alignment) {
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    const auto first = reinterpret_cast<std::uintptr_t>(m_block);
    if (m_block && address >= first && address < first + m_size)
        return;
    ::operator delete(block, std::align_val_t(alignment));
}

} // namespace parrotix::detail
