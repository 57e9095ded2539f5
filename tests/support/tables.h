// The three tables together, and a table as plain values, so that whole tables compare and
// print in test failures.
#pragma once

#include "memory_format.h"
#include "word_table.h"

#include <array>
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

// The first-word, middle-word and last-word tables.
using TablesDump = std::array<TableDump, 3>;

TableDump Dump(const CWordTable& table);
TablesDump Dump(const Tables& t);

// Empty when the two are equal; else how many entries each has and the first that differs.
std::string DescribeDifference(const TableDump& want, const TableDump& got);
// The same for each table that differs, a line each, named.
std::string DescribeDifference(const TablesDump& want, const TablesDump& got);

// The memory file of the tables; false if writing to the string failed.
bool WriteToString(const Tables& t, std::string& file);
MemoryReadResult ReadFromString(std::string_view file, Tables& t);

} // namespace parrotix::test
