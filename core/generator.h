// Generation: statements and paragraphs walked out of the three tables, with the program's
// one random source.
//
// Thread safety: generating only reads the tables, so any number of threads may generate from
// the same tables at once while none changes them; a CRandomSource belongs to one thread.
#pragma once

#include "word_table.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parrotix {

// The classic linear congruential generator; the sequence for a seed is part of what the
// program does, so it must not change.
class CRandomSource {
public:
    explicit CRandomSource(std::uint32_t seed = 1) : m_state(seed) {}
    void Seed(std::uint32_t seed) { m_state = seed; }
    // 0 to 32767.
    int Draw() {
        m_state = m_state * 214013u + 2531011u;
        return static_cast<int>((m_state >> 16) & 0x7FFFu);
    }

private:
    std::uint32_t m_state;
};

constexpr int kStyleStatement = 0;
constexpr int kStyleParagraph = 1;

// A cycle of followers with no last word would never end a sentence.
constexpr int kMaxSentenceWords = 1000;

// One sentence with its ending mark and two spaces. firstCount and midCount are the sizes of
// the first- and middle-word tables, fixed for a whole GenerateText call. Empty if both are 0.
std::string GenerateSentence(const CWordTable& firstWords, const CWordTable& midWords,
                             const CWordTable& lastWords, int firstCount, int midCount,
                             CRandomSource& random);

// A paragraph (5 to 14 sentences) for kStyleParagraph, otherwise one sentence. The caller
// makes sure the middle-word table is not empty. With start (a spelling the tables hold, see
// LearnedSpelling), the first sentence begins with it instead of a drawn word, and walks on
// as from a drawn one: from its first-word entry, else its middle-word entry.
std::string GenerateText(int style, const CWordTable& firstWords, const CWordTable& midWords,
                         const CWordTable& lastWords, CRandomSource& random,
                         std::optional<std::string_view> start = std::nullopt);

// How the tables spell word (found without regard to case): as the first-word table holds
// it, else the middle-word table, else the last-word table; nullopt if none holds it.
std::optional<std::string> LearnedSpelling(std::string_view word, const CWordTable& firstWords,
                                           const CWordTable& midWords, const CWordTable& lastWords);

} // namespace parrotix
