// The memory-file reader on arbitrary bytes. On every input: the reader's answer agrees with
// the tables it filled, both are what a plain token-by-token reader makes of the input, the
// writer writes what a plain writer does, and what the reader made of the input is a fixed
// point of writing and reading; the parallel reader, its pieces cut where the input says,
// reads the same. On some: white space in front changes nothing, wherever the reader's buffer
// boundary falls.
#include "parallel/parallel_read.h"
#include "reference_model.h"
#include "same_tables.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

using namespace parrotix;
using namespace parrotix::fuzz;

namespace {

// The reader takes its stream in 64 KiB pieces: up to this much white space in front puts
// the boundary between the first two anywhere in the input.
constexpr std::size_t kPiece = 1 << 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    Tables read;
    const MemoryReadResult result = Read(bytes, read);
    Require(result != MemoryReadResult::ReadError, "a string stream never fails");
    if (result != MemoryReadResult::Loaded)
        Require(IsEmpty(read), "nothing is loaded unless the first token is a header");
    test::ModelTables model;
    Require(test::ModelRead(bytes, model) == result, "the reader answers as the plain reader");
    RequireSameTables(Dump(model), Dump(read), "the reader reads as the plain reader does");

    // Up to 16 pieces or so, each on a thread where there are two or three: more would make
    // each input cost far more than the rest.
    const std::uint32_t hash = HashOf(bytes);
    const ParallelReadPlan plan{1 + hash % 3, 1 + size / 16 + (hash >> 2) % (size + 1)};
    Tables parallel;
    std::istringstream in{std::string(bytes)};
    Require(ReadMemoryInParallel(in, parallel.first, parallel.mid, parallel.last, size, plan) ==
                result,
            "the parallel reader answers as the reader");
    RequireSameTables(Dump(read), Dump(parallel), "the parallel reader reads as the reader");

    // Reading 64 KiB of padding costs ten times the rest, so one input in 16 pays for it.
    if (size < kPiece && hash >> 28 == 0) {
        std::string padded(kPiece - hash % (size + 1), ' ');
        padded.append(bytes);
        Tables shifted;
        Require(Read(padded, shifted) == result, "leading white space keeps the answer");
        RequireSameTables(Dump(read), Dump(shifted), "leading white space keeps the tables");
    }

    const std::string written = Write(read);
    Require(written == test::ModelWrite(model), "the writer writes as the plain writer does");
    Tables again;
    Require(Read(written, again) == MemoryReadResult::Loaded, "a written file loads");
    RequireSameTables(Dump(read), Dump(again),
                      "writing what was read, then reading it, gives it back");
    Require(Write(again) == written, "writing it again gives the same file");
    return 0;
}
