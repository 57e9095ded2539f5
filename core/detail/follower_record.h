// What a follower of a word table is made of.
#pragma once

#include "spelling_pool.h"

#include <cstdint>

namespace parrotix::detail {

// All followers of a table lie in one array in the order they were added; each leads to the
// next of its entry.
struct CFollowerRecord {
    const CSpelling* word;
    std::uint32_t next;  // how far ahead the next follower of the entry lies; 0 for none
    std::uint32_t entry; // the entry's index, which the follower index compares
};

} // namespace parrotix::detail
