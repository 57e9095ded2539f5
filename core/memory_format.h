// The memory file's format: the three tables as sections of lines, written to and read from
// standard streams. Where the file lives and how it is replaced is not this layer's business.
//
// Each table is a section: its header line ("FIRSTWORDS", "MIDWORDS", "LASTWORDS"), then for
// each entry its word, a "---" line, its followers one per line, and a "---" line. Words are
// separated by white space when read. Escape rule: a word that is a section header, or that
// begins with a backslash or "-", is written with one backslash in front, and the reader drops
// exactly one leading backslash from a word longer than one byte; a lone backslash is a word.
//
// Thread safety: none; the tables belong to the calling thread while either function runs.
// ReadMemory reads on the calling thread alone; a large stream is read on a pool of threads
// by ReadMemoryInParallel (parallel/parallel_read.h).
#pragma once

#include "word_table.h"

#include <cstddef>
#include <functional>
#include <istream>
#include <ostream>
#include <string_view>

namespace parrotix {

enum class MemoryReadResult {
    Loaded,        // the first token was a section header
    Empty,         // no token at all: an empty memory
    NotMemoryFile, // the first token was something else; nothing was loaded
    ReadError,     // the stream failed before its end; the tables hold what came before
};

// What the tables are read for. Every path that builds tables indexes their entries for Find
// before it hands them out; counting them needs no index, which is a good part of reading a
// large memory file. Find stays correct without it, walking the entries.
enum class MemoryReadUse : unsigned char { Lookups, Counting };

// Appends what the stream holds to the tables, without looking for duplicates, and returns
// how the stream began (or that it failed). Reads the stream to its end or its first error.
// expectedBytes, where known, is about how much the stream holds: a hint for sizing. Throws
// std::bad_alloc when memory runs out.
MemoryReadResult ReadMemory(std::istream& in, CWordTable& firstWords, CWordTable& midWords,
                            CWordTable& lastWords, std::size_t expectedBytes = 0,
                            MemoryReadUse use = MemoryReadUse::Lookups);

// Writes the three tables to the stream and flushes it; false when the stream failed at any
// point.
bool WriteMemory(std::ostream& out, const CWordTable& firstWords, const CWordTable& midWords,
                 const CWordTable& lastWords);

// Takes the next bytes of the memory file; false stops the writing.
using MemoryBlockSink = std::function<bool(std::string_view bytes)>;

// The bytes WriteMemory writes, handed to the sink in file order, in blocks; false when the
// sink refused a block, after which it is not called again. Throws std::bad_alloc when memory
// runs out.
bool WriteMemoryBlocks(const CWordTable& firstWords, const CWordTable& midWords,
                       const CWordTable& lastWords, const MemoryBlockSink& sink);

} // namespace parrotix
