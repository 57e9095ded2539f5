// A growable array of plain values on realloc.
#pragma once

#include "system.h"

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace parrotix::detail {

// A growable array of plain values in one block from realloc. Unlike a vector, a large block
// grows in place or is moved by the kernel without a copy (glibc remaps it), so growing never
// holds the old and the new array at once.
template <class T> class CFlatArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    CFlatArray() = default;
    ~CFlatArray() { std::free(m_data); }
    CFlatArray(const CFlatArray&) = delete;
    CFlatArray& operator=(const CFlatArray&) = delete;

    T* data() { return m_data; }
    const T* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    T& operator[](std::size_t index) { return m_data[index]; }
    const T& operator[](std::size_t index) const { return m_data[index]; }

    // Room for count values in all.
    void Reserve(std::size_t count) {
        if (count <= m_capacity)
            return;
        void* grown = std::realloc(m_data, count * sizeof(T));
        if (!grown)
            throw std::bad_alloc();
        m_data = static_cast<T*>(grown);
        m_capacity = count;
        AdviseHugePages(m_data, count * sizeof(T));
    }
    // An empty array with room for count, in a huge-page block where it is that large.
    void ReserveAligned(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        const std::size_t hugeBytes = HugeBlockBytes(bytes);
        void* block = hugeBytes ? AllocateHugeBlock(hugeBytes) : std::malloc(bytes);
        if (!block)
            throw std::bad_alloc();
        Clear();
        m_data = static_cast<T*>(block);
        m_capacity = (hugeBytes ? hugeBytes : bytes) / sizeof(T);
    }
    // Room for one more, growing by half.
    void ReserveOne() {
        if (m_size == m_capacity)
            Reserve(m_capacity < 16 ? 16 : m_capacity + m_capacity / 2);
    }
    // REQUIRES: size() < capacity().
    void PushReserved(const T& value) { m_data[m_size++] = value; }
    // REQUIRES: count <= capacity(), and the values below count were written through data().
    void SetSize(std::size_t count) { m_size = count; }
    void Swap(CFlatArray& other) noexcept {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
    }
    void ShrinkToFit() {
        if (m_size == m_capacity)
            return;
        if (m_size == 0) {
            Clear();
            return;
        }
        // Shrinking in place cannot fail; if realloc would rather move, keep the block.
        if (void* shrunk = std::realloc(m_data, m_size * sizeof(T))) {
            m_data = static_cast<T*>(shrunk);
            m_capacity = m_size;
        }
    }
    void Clear() {
        std::free(m_data);
        m_data = nullptr;
        m_size = m_capacity = 0;
    }

private:
    T* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

} // namespace parrotix::detail
