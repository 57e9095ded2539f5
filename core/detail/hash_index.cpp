/*
 * Turns words into 32-bit hashes, exact or with a-z folded to upper case, and grows the index that
 * keeps whole hashes. Both hashes come from one template and differ only in the folding of each
 * load. EqualFolded folds the same letters as HashFolded, so words it calls equal share a folded
 * hash, as a search by hash and then text needs.
 */
#include "hash_index.h"

#include "byte_masks.h"

#include <algorithm>

namespace parrotix::detail {

// Eight bytes at a time: words are short, so most take one step.
template <bool kFolded> std::uint32_t HashWord(std::string_view word) {
    // The length goes in because overlapping loads can hide it: nine and ten equal letters load
    // the same two values.
    std::uint64_t h = word.size() * 0x9e3779b97f4a7c15ull;
    std::size_t i = 0;
    for (; i + 8 <= word.size(); i += 8) {
        std::uint64_t v = LoadBytes8(word.data() + i);
        if constexpr (kFolded)
            v &= ~(BytesInRange(v, 'a', 'z') >> 2); // 0x20 off each a-z
        h = (h ^ v) * 0xbf58476d1ce4e5b9ull;
        h ^= h >> 31;
    }
    // A word of 11 bytes is read as bytes 0 to 7, then 3 to 10. One of 8 has no rest, and an empty
    // word hashes to 0.
    if (i < word.size()) {
        // The last eight bytes where there are eight, overlapping the steps before.
        std::uint64_t v = word.size() >= 8 ? LoadBytes8(word.data() + word.size() - 8)
                                           : LoadUpTo8(word.data(), word.size());
        if constexpr (kFolded)
            v &= ~(BytesInRange(v, 'a', 'z') >> 2);
        h = (h ^ v) * 0xbf58476d1ce4e5b9ull;
    }
    h ^= h >> 29;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 32;
    return static_cast<std::uint32_t>(h);
}

std::uint32_t HashExact(std::string_view word) {
    return HashWord<false>(word);
}

std::uint32_t HashFolded(std::string_view word) {
    return HashWord<true>(word);
}

std::string ToUpperAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ToUpperAscii(c); });
    return out;
}

bool EqualFolded(std::string_view left, std::string_view right) {
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(),
                      [](char x, char y) { return ToUpperAscii(x) == ToUpperAscii(y); });
}

// Doubling from 16 keeps the count a power of two, which the index's mask needs. For 100 ids an
// empty index passes 128 slots, as 400 > 384, and takes 256.
void CHashedIdIndex::Grow(std::size_t ids) {
    std::size_t size = std::max<std::size_t>(16, m_slots.SlotCount() * 2);
    while (ids * 4 > size * 3)
        size *= 2;
    m_slots.Regrow(size, [](const HashedId& slot) { return slot.hash; });
}

} // namespace parrotix::detail
