/*
 * Reads the three tables by delegating to the parallel reader, so both entry points share one
 * implementation.
 */
#include "memory_format.h"

#include "parallel/parallel_read.h"

namespace parrotix {

MemoryReadResult ReadMemory(std::istream& in, CWordTable& firstWords, CWordTable& midWords,
                            CWordTable& lastWords, std::size_t expectedBytes, MemoryReadUse use) {
    // The plan's 1 keeps reading on the calling thread, as the header promises.
    return ReadMemoryInParallel(in, firstWords, midWords, lastWords, expectedBytes,
                                DefaultParallelReadPlan(expectedBytes, 1), use);
}

} // namespace parrotix
