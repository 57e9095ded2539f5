// Tests on eight bytes at once, for scanning text faster than a byte at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace parrotix::detail {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The value as it would be loaded on a little-endian machine: the first byte in memory lowest.
constexpr std::uint64_t LittleEndian(std::uint64_t value) {
    if constexpr (std::endian::native == std::endian::big)
        return __builtin_bswap64(value);
    return value;
}

// Eight bytes, the first lowest, on any machine; they need not be aligned.
inline std::uint64_t LoadBytes8(const char* bytes) {
    std::uint64_t value;
    std::memcpy(&value, bytes, 8);
    return LittleEndian(value);
}

// The first min(count, 8) bytes, the first lowest, zero-padded. Whole loads only: a copy of
// a few bytes into a word-sized value calls memcpy and stalls the load after it.
inline std::uint64_t LoadUpTo8(const char* bytes, std::size_t count) {
    if (count >= 8)
        return LoadBytes8(bytes);
    if (count >= 4) {
        std::uint32_t low, high;
        std::memcpy(&low, bytes, 4);
        std::memcpy(&high, bytes + count - 4, 4); // overlaps low where count < 8; the same bytes
        if constexpr (std::endian::native == std::endian::big) {
            low = __builtin_bswap32(low);
            high = __builtin_bswap32(high);
        }
        return low | (std::uint64_t{high} << ((count - 4) * 8));
    }
    if (count == 0)
        return 0;
    auto byte = [&](std::size_t i) {
        return std::uint64_t{static_cast<unsigned char>(bytes[i])} << (i * 8);
    };
    return byte(0) | byte(count / 2) | byte(count - 1);
}

// The high bit of each of the eight bytes that lies in [lo, hi]; both bounds below 0x80. No
// sum can carry into the next byte: every byte is at most 0x7F before adding.
constexpr std::uint64_t BytesInRange(std::uint64_t eight, unsigned lo, unsigned hi) {
    const std::uint64_t low = eight & 0x7F * kOnes;
    return (low + (0x80 - lo) * kOnes) & ~(low + (0x80 - hi - 1) * kOnes) & ~eight & kHighBits;
}

// The high bit of each of the eight bytes that equals value.
constexpr std::uint64_t BytesEqual(std::uint64_t eight, unsigned value) {
    const std::uint64_t diff = eight ^ (value * kOnes);
    return ~((((diff & 0x7F * kOnes) + 0x7F * kOnes) | diff) & kHighBits) & kHighBits;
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
