// A memory resource that hands out the parts of one block on huge pages, for a set of arrays
// that are sized together and live as long as it does.
#pragma once

#include <cstddef>
#include <memory_resource>

namespace parrotix::detail {

// Each distinct word of a text costs the per-text word cache about 110 bytes in six arrays,
// each its own block, page-faulted 4 KiB at a time. Reserved from one block at a huge-page
// boundary they fault in once per 2 MiB (row "the word cache's arrays in one block" of
// detail/README.md). What does not fit comes from the heap as usual; parts of the block are
// not reused when freed, so growing past the reservation wastes at most the block.
class CHugeBlockArena final : public std::pmr::memory_resource {
public:
    CHugeBlockArena() = default;
    ~CHugeBlockArena() override;
    CHugeBlockArena(const CHugeBlockArena&) = delete;
    CHugeBlockArena& operator=(const CHugeBlockArena&) = delete;

    // Takes a block of about that many bytes, once. A hint only: if it cannot be had,
    // everything comes from the heap.
    void Expect(std::size_t bytes) noexcept;

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }

    std::byte* m_block = nullptr;
    std::size_t m_size = 0;
    std::size_t m_used = 0;
};

} // namespace parrotix::detail
