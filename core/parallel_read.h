// Reading a large memory file on several threads, with the same outcome as reading it on one.
//
// A token's meaning (a header, a follower-list marker, a word with its escape dropped) does
// not depend on what came before it, so the stream is cut into pieces at white space and the
// pieces are scanned on threads of their own: their tokens found, classified, and their
// distinct words hashed and numbered. One thread then takes the pieces in stream order and
// files their tokens in the tables as ReadMemory does, with one lookup per distinct word of
// a piece instead of one per token.
//
// Thread safety: the tables belong to the calling thread while the function runs; the
// threads it starts touch nothing but their own pieces.
#pragma once

#include "memory_format.h"
#include "word_table.h"

#include <cstddef>
#include <istream>

namespace parrotix {

struct ParallelReadPlan {
    std::size_t threads;    // pieces scanned at once; 1 scans each piece in the calling thread
    std::size_t pieceBytes; // about how much of the stream a piece holds; at least 1
};

// The plan ReadMemory follows for a large stream: a thread on each core there is, up to a few.
ParallelReadPlan DefaultParallelReadPlan();

// ReadMemory, whatever the plan: the same tables, the same result, the stream read as far
// and left in the same state, and std::bad_alloc when memory runs out, also in a piece's
// thread.
MemoryReadResult ReadMemoryInParallel(std::istream& in, CWordTable& firstWords,
                                      CWordTable& midWords, CWordTable& lastWords,
                                      std::size_t expectedBytes, const ParallelReadPlan& plan,
                                      MemoryReadUse use = MemoryReadUse::Lookups);

} // namespace parrotix
