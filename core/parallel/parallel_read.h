// The memory-file reader: the stream cut into pieces, scanned, and filed into the tables, on
// the calling thread alone (ReadMemory) or on a pool of threads.
//
// A token's meaning (a header, a follower-list marker, a word with its escape dropped) does
// not depend on what came before it, so the stream is cut into pieces at white space, and
// each piece is scanned on its own: its tokens found, classified, and its distinct words
// hashed and numbered. The pieces are then filed in stream order, as the tokens say, with one
// lookup per distinct word of a piece instead of one per token. What a table comes to hold
// depends on the tokens that go to it alone, so on several threads each table is filed apart,
// piece after piece, while later pieces are scanned.
//
// Thread safety: the tables belong to the calling thread while the function runs; the
// threads of its pool touch nothing but the pieces and, each filing, one table.
#pragma once

#include "memory_format.h"
#include "word_table.h"

#include <cstddef>
#include <istream>

namespace parrotix {

struct ParallelReadPlan {
    // Threads that scan and file at once, the calling thread among them; 1 scans and files
    // each piece on the calling thread alone.
    std::size_t threads;
    std::size_t pieceBytes; // about how much of the stream a piece holds; at least 1
    // About how far reading may run ahead of the table filed slowest: what it holds at once.
    std::size_t aheadBytes = std::size_t{8} << 20;
};

// The plan for a stream of about expectedBytes, for a caller that may run jobs threads (the
// programs: DefaultLearningJobs): the calling thread alone for a small stream, else one
// thread per job, up to a few.
ParallelReadPlan DefaultParallelReadPlan(std::size_t expectedBytes, unsigned jobs);

// ReadMemory, whatever the plan: the same tables, the same result, the stream read as far
// and left in the same state, and std::bad_alloc when memory runs out, also in a thread of
// the pool.
MemoryReadResult ReadMemoryInParallel(std::istream& in, CWordTable& firstWords,
                                      CWordTable& midWords, CWordTable& lastWords,
                                      std::size_t expectedBytes, const ParallelReadPlan& plan,
                                      MemoryReadUse use = MemoryReadUse::Lookups);

} // namespace parrotix
