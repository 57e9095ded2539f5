/*
 * Locates and reads the Genesis text, whose path is joined at compile time from the
 * PARROTIX_TEST_DATA macro and a literal.
 */
#include "fixtures.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace parrotix::test {

std::string GenesisPath() {
    return PARROTIX_TEST_DATA "/genesis.txt";
}

std::string Genesis() {
    std::ifstream in(GenesisPath(), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + GenesisPath());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace parrotix::test
