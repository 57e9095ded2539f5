/*
 * Copies the linked word tables into vectors, which compare with == and have the same shape as the
 * reference model's dumps, and words the first mismatch for a test's failure message. Two wrappers
 * run WriteMemory and ReadMemory on strings in place of files.
 */
#include "tables.h"

#include <sstream>

namespace parrotix::test {

TableDump Dump(const CWordTable& table) {
    TableDump dump;
    for (const CWordEntry* e = table.GetHead(); e; e = e->GetNext()) {
        EntryDump entry{e->GetWord(), {}};
        for (const CFollower* f = e->GetFirstFollower(); f; f = f->GetNext())
            entry.second.push_back(f->GetWord());
        dump.push_back(std::move(entry));
    }
    return dump;
}

TablesDump Dump(const Tables& t) {
    return {Dump(t.first), Dump(t.mid), Dump(t.last)};
}

std::string DescribeDifference(const TableDump& want, const TableDump& got) {
    if (want == got)
        return {};
    std::size_t i = 0;
    // Stops at the first mismatch or at the end of the shorter list: entries a, b against a alone
    // give "entry 2 differs", without the part in brackets, as one side has no such entry to show.
    while (i < want.size() && i < got.size() && want[i] == got[i])
        ++i;
    std::string text = std::to_string(want.size()) + " entries against " +
                       std::to_string(got.size()) + "; entry " + std::to_string(i + 1) + " differs";
    if (i < want.size() && i < got.size())
        text += " (\"" + want[i].first + "\" with " + std::to_string(want[i].second.size()) +
                " followers against \"" + got[i].first + "\" with " +
                std::to_string(got[i].second.size()) + ")";
    return text;
}

std::string DescribeDifference(const TablesDump& want, const TablesDump& got) {
    // In the order in which Dump fills the array, since the loop pairs them by index.
    const char* const names[] = {"first", "middle", "last"};
    std::string text;
    for (std::size_t i = 0; i < want.size(); ++i)
        if (const std::string difference = DescribeDifference(want[i], got[i]); !difference.empty())
            text += std::string(names[i]) + "-word table: " + difference + "\n";
    return text;
}

bool WriteToString(const Tables& t, std::string& file) {
    std::ostringstream out;
    const bool written = WriteMemory(out, t.first, t.mid, t.last);
    // Set even when writing failed, so the caller then gets whatever had reached the stream.
    file = std::move(out).str();
    return written;
}

MemoryReadResult ReadFromString(std::string_view file, Tables& t) {
    std::istringstream in{std::string(file)};
    return ReadMemory(in, t.first, t.mid, t.last);
}

} // namespace parrotix::test
