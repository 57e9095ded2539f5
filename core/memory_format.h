// The memory file's format: the three tables as sections of lines, written to and read from
// standard streams. Where the file lives and how it is replaced is not this layer's business.
#pragma once

#include "word_table.h"

#include <istream>
#include <ostream>

namespace parrotix {

enum class MemoryReadResult {
    Loaded,        // the first token was a section header
    Empty,         // no token at all: an empty memory
    NotMemoryFile, // the first token was something else; nothing was loaded
    ReadError,     // the stream failed before its end; the tables hold what came before
};

// Appends what the stream holds to the tables, without looking for duplicates.
MemoryReadResult ReadMemory(std::istream& in, CWordTable& firstWords, CWordTable& midWords,
                            CWordTable& lastWords);

// False when the stream failed at any point.
bool WriteMemory(std::ostream& out, const CWordTable& firstWords, const CWordTable& midWords,
                 const CWordTable& lastWords);

} // namespace parrotix
