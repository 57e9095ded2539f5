// A table as plain values, so that whole tables compare and print in test failures.
#pragma once

#include "word_table.h"

#include <string>
#include <utility>
#include <vector>

namespace parrotix::test {

using EntryDump = std::pair<std::string, std::vector<std::string>>;
using TableDump = std::vector<EntryDump>;

inline TableDump Dump(const CWordTable& table) {
    TableDump dump;
    for (const CWordEntry* e = table.GetHead(); e; e = e->GetNext()) {
        EntryDump entry{e->GetWord(), {}};
        for (const CFollower* f = e->GetFirstFollower(); f; f = f->GetNext())
            entry.second.push_back(f->GetWord());
        dump.push_back(std::move(entry));
    }
    return dump;
}

struct Tables {
    CWordTable first;
    CWordTable mid;
    CWordTable last;
};

} // namespace parrotix::test
