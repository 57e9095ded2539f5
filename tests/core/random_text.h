// Random texts that use every kind of separator, NUL and bytes above 0x7F, for property
// tests of the learner.
#pragma once

#include <random>
#include <string>

namespace parrotix::test {

inline std::string RandomText(std::mt19937& rng) {
    static const std::string letters = "aAbBcCxXyYzZ'";
    static const std::string separators = " .?!\t\r\n\v\f,;:-\"()0129\x1a\x7f";
    std::string text;
    const int words = static_cast<int>(rng() % 200);
    for (int i = 0; i < words; ++i) {
        const int length = 1 + static_cast<int>(rng() % 6);
        for (int j = 0; j < length; ++j)
            text += letters[rng() % letters.size()];
        const int gap = 1 + static_cast<int>(rng() % 3);
        for (int j = 0; j < gap; ++j) {
            switch (rng() % 5) {
            case 0:
                text += static_cast<char>(0x80 + rng() % 0x80);
                break;
            case 1:
                text += '\0';
                break;
            default:
                text += separators[rng() % separators.size()];
            }
        }
    }
    return text;
}

} // namespace parrotix::test
