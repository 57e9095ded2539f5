// What the harnesses share: reading and writing through strings, and a comparison of whole
// tables that aborts, so that libFuzzer keeps the input that broke a property.
#pragma once

#include "tables.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace parrotix::fuzz {

using test::Dump;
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
    std::string file;
    Require(test::WriteToString(t, file), "writing to a string succeeds");
    return file;
}

inline MemoryReadResult Read(std::string_view bytes, Tables& t) {
    return test::ReadFromString(bytes, t);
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

// Says which tables and which entries differ first before it aborts.
inline void RequireSameTables(const test::TablesDump& want, const test::TablesDump& got,
                              const char* what) {
    const std::string difference = test::DescribeDifference(want, got);
    if (difference.empty())
        return;
    std::fputs(difference.c_str(), stderr);
    Fail(what);
}

} // namespace parrotix::fuzz
