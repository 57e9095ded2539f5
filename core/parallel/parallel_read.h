// Reading a large memory file on several threads, with the same outcome as reading it on one.
//
// A token's meaning (a header, a follower-list marker, a word with its escape dropped) does
// not depend on what came before it, so the stream is cut into pieces at white space and the
// pieces are scanned on threads of their own: their tokens found, classified, and their
// distinct words hashed and numbered. Each table has a thread of its own that takes the
// pieces in stream order and files the tokens that go to its table as ReadMemory does, with
// one lookup per distinct word of a piece instead of one per token: what a table comes to
// hold depends on the tokens that go to it alone.
//
// Thread safety: the tables belong to the calling thread while the function runs; the
// threads it starts touch nothing but their own pieces and, each, one table.
#pragma once

#include "memory_format.h"
#include "word_table.h"

#include <cstddef>
#include <istream>

namespace parrotix {

struct ParallelReadPlan {
    // Pieces scanned at once; 1 scans each piece, and files each table, in the calling thread.
    std::size_t threads;
    std::size_t pieceBytes; // about how much of the stream a piece holds; at least 1
    // About how far reading may run ahead of the table filed slowest: what it holds at once.
    std::size_t aheadBytes = std::size_t{8} << 20;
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
