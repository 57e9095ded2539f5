// What the harnesses share: reading and writing through strings, and a comparison of whole
// tables that aborts, so that libFuzzer keeps the input that broke a property.
#pragma once

#include "memory_format.h"
#include "table_dump.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

namespace parrotix::fuzz {

using test::Dump;
using test::TableDump;
using test::Tables;

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

inline void Require(bool holds, const char* what) {
    if (!holds)
        Fail(what);
}

inline std::string Write(const Tables& t) {
    std::ostringstream out;
    Require(WriteMemory(out, t.first, t.mid, t.last), "writing to a string succeeds");
    return std::move(out).str();
}

inline MemoryReadResult Read(std::string_view bytes, Tables& t) {
    std::istringstream in{std::string(bytes)};
    return ReadMemory(in, t.first, t.mid, t.last);
}

inline bool IsEmpty(const Tables& t) {
    return !t.first.GetHead() && !t.mid.GetHead() && !t.last.GetHead();
}

// A hash of the input, so that the fuzzer reaches every value by changing any byte.
inline std::uint32_t HashOf(std::string_view bytes) {
    std::uint32_t h = 2166136261u;
    for (const char c : bytes)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

// Says which table and which entry differ first before it aborts.
inline void RequireSameTables(const Tables& want, const Tables& got, const char* what) {
    const CWordTable* wants[] = {&want.first, &want.mid, &want.last};
    const CWordTable* gots[] = {&got.first, &got.mid, &got.last};
    const char* names[] = {"first", "middle", "last"};
    for (int t = 0; t < 3; ++t) {
        const TableDump a = Dump(*wants[t]);
        const TableDump b = Dump(*gots[t]);
        if (a == b)
            continue;
        std::size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i])
            ++i;
        std::fprintf(stderr, "%s-word table: %zu entries against %zu; entry %zu differs", names[t],
                     a.size(), b.size(), i + 1);
        if (i < a.size() && i < b.size())
            std::fprintf(stderr, " (\"%s\" with %zu followers against \"%s\" with %zu)",
                         a[i].first.c_str(), a[i].second.size(), b[i].first.c_str(),
                         b[i].second.size());
        std::fprintf(stderr, "\n");
        Fail(what);
    }
}

} // namespace parrotix::fuzz
