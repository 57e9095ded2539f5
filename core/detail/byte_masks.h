// Tests on eight bytes at once, for scanning text faster than a byte at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace parrotix::detail {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// v as it would be loaded on a little-endian machine: the first byte in memory lowest.
constexpr std::uint64_t LittleEndian(std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::big)
        return __builtin_bswap64(v);
    return v;
}

// The eight bytes at p, the first lowest, on any machine; p need not be aligned.
inline std::uint64_t LoadBytes8(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return LittleEndian(v);
}

// The first min(n, 8) bytes at p, the first lowest, zero-padded. Whole loads only: a copy of
// n bytes into a word-sized value calls memcpy and stalls the load after it.
inline std::uint64_t LoadUpTo8(const char* p, std::size_t n) {
    if (n >= 8)
        return LoadBytes8(p);
    if (n >= 4) {
        std::uint32_t low, high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + n - 4, 4); // overlaps low where n < 8; the same bytes
        if constexpr (std::endian::native == std::endian::big) {
            low = __builtin_bswap32(low);
            high = __builtin_bswap32(high);
        }
        return low | (std::uint64_t{high} << ((n - 4) * 8));
    }
    if (n == 0)
        return 0;
    auto byte = [&](std::size_t i) {
        return std::uint64_t{static_cast<unsigned char>(p[i])} << (i * 8);
    };
    return byte(0) | byte(n / 2) | byte(n - 1);
}

// The high bit of each byte of v that lies in [lo, hi]; both bounds below 0x80. No sum can
// carry into the next byte: every byte is at most 0x7F before adding.
constexpr std::uint64_t BytesInRange(std::uint64_t v, unsigned lo, unsigned hi) {
    const std::uint64_t low = v & 0x7F * kOnes;
    return (low + (0x80 - lo) * kOnes) & ~(low + (0x80 - hi - 1) * kOnes) & ~v & kHighBits;
}

// The high bit of each byte of v equal to c.
constexpr std::uint64_t BytesEqual(std::uint64_t v, unsigned c) {
    const std::uint64_t y = v ^ (c * kOnes);
    return ~((((y & 0x7F * kOnes) + 0x7F * kOnes) | y) & kHighBits) & kHighBits;
}

// True when mask marks exactly the bytes that isMember accepts, for every byte value in every
// position among several neighbours.
template <class Mask, class IsMember> constexpr bool AgreesWithBytes(Mask mask, IsMember isMember) {
    for (std::uint64_t around :
         {0x00ull, 0x09ull, 0x20ull, 0x27ull, 0x2Eull, 0x61ull, 0x80ull, 0xFFull})
        for (unsigned c = 0; c < 256; ++c)
            for (unsigned at = 0; at < 8; ++at) {
                const std::uint64_t v =
                    (around * kOnes & ~(0xFFull << (at * 8))) | (std::uint64_t{c} << (at * 8));
                if (((mask(v) >> (at * 8 + 7)) & 1) != (isMember(c) ? 1u : 0u))
                    return false;
            }
    return true;
}

} // namespace parrotix::detail
