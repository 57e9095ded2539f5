// The word tables, the learner and the memory file's reader and writer as the plainest code
// says them: lists walked from the front, no index, no cache, one byte or token at a time.
// Slow, and plainly right; the real ones must give what these give.
#pragma once

#include "memory_format.h"
#include "tables.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace parrotix::test {

// The bytes that make words: a-z, A-Z and the apostrophe.
bool IsWordByte(char c);

// Equal but for the case of a-z; bytes above 0x7F are compared as they are.
bool SameIgnoringCase(std::string_view a, std::string_view b);

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// The position of the first follower equal to word exactly, or kNotFound.
std::size_t FindFollower(const std::vector<std::string>& followers, std::string_view word);

struct ModelTable {
    // In insertion order, each with its followers in order; duplicates are kept as they come.
    TableDump entries;

    // The position of the first entry equal to word but for case, or kNotFound.
    std::size_t Find(std::string_view word) const;
    // What learning does with a pair: the entry found, else appended, gets the follower
    // unless it has it exactly.
    void Link(std::string_view from, std::string_view to);
    // And with a first or last word: appended unless found.
    void Note(std::string_view word);
};

// Adds to into what from holds and into lacks, as MergeTable does: each entry of from, in
// order, found in into but for case or else appended, gets each of its followers unless it has
// it exactly.
void ModelMerge(const ModelTable& from, ModelTable& into);

struct ModelTables {
    ModelTable first;
    ModelTable mid;
    ModelTable last;
};

TablesDump Dump(const ModelTables& t);

// Learns one text on top of what the tables hold, as LearnText does.
void ModelLearn(std::string_view text, ModelTables& t);

// The text with a space for each line break (LF, CR LF, lone CR) right after a word that is
// followed by a word with no other line break between: what learning with lines joined sees.
std::string ModelJoinLines(std::string_view text);

// Appends what a memory file holds, as ReadMemory does from a stream that never fails.
MemoryReadResult ModelRead(std::string_view file, ModelTables& t);

// The memory file WriteMemory writes of the tables.
std::string ModelWrite(const ModelTables& t);

} // namespace parrotix::test
