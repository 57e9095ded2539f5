// The texts the tests learn from: the worked example with the memory file the learner makes
// of it, and the first chapters of Genesis (tests/data/genesis.txt), a slice of the benchmark
// corpus.
#pragma once

#include <string>

namespace parrotix::test {

inline const std::string kWorkedExampleText = "The cat sat. The dog ran";
inline const std::string kWorkedExample = "FIRSTWORDS\nThe\n---\ncat\ndog\n---\n"
                                          "MIDWORDS\ncat\n---\nsat\n---\ndog\n---\nran\n---\n"
                                          "LASTWORDS\nsat\n---\n---\nran\n---\n---\n";

std::string GenesisPath();
// Its bytes; throws when the file cannot be read, so that no test runs on an empty text.
std::string Genesis();

} // namespace parrotix::test
