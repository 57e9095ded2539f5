// The three tables together, and a table as plain values, so that whole tables compare and
// print in test failures.
#pragma once

#include "memory_format.h"
#include "word_table.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parrotix::test {

struct Tables {
    CWordTable first;
    CWordTable mid;
    CWordTable last;
};

using EntryDump = std::pair<std::string, std::vector<std::string>>;
using TableDump = std::vector<EntryDump>;

TableDump Dump(const CWordTable& table);

// Empty when the two are equal; else how many entries each has and the first that differs.
std::string DescribeDifference(const TableDump& want, const TableDump& got);

// The memory file of the tables; false if writing to the string failed.
bool WriteToString(const Tables& t, std::string& file);
MemoryReadResult ReadFromString(std::string_view file, Tables& t);

} // namespace parrotix::test
