#include "huge_block_arena.h"

#include "flat_array.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace parrotix::detail {

namespace {
constexpr std::size_t kHuge = std::size_t{2} << 20;
}

CHugeBlockArena::~CHugeBlockArena() {
    std::free(m_block);
}

void CHugeBlockArena::Prepare(std::size_t bytes) noexcept {
    if (m_block || bytes < kHuge / 2)
        return;
    const std::size_t size = (bytes + kHuge - 1) & ~(kHuge - 1);
    m_block = static_cast<std::byte*>(std::aligned_alloc(kHuge, size));
    if (!m_block)
        return;
    m_size = size;
    AdviseHugePages(m_block, size);
}

void* CHugeBlockArena::do_allocate(std::size_t bytes, std::size_t alignment) {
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
