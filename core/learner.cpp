#include "learner.h"

#include <array>
#include <string>

namespace parrotix {

namespace {

enum class ByteKind : unsigned char { Word, Space, SentenceEnd, Breaking };

constexpr std::array<ByteKind, 256> MakeKinds() {
    std::array<ByteKind, 256> kinds{};
    kinds.fill(ByteKind::Breaking);
    for (int c = 'a'; c <= 'z'; ++c)
        kinds[static_cast<std::size_t>(c)] = ByteKind::Word;
    for (int c = 'A'; c <= 'Z'; ++c)
        kinds[static_cast<std::size_t>(c)] = ByteKind::Word;
    kinds['\''] = ByteKind::Word;
    kinds[' '] = ByteKind::Space;
    kinds['.'] = ByteKind::SentenceEnd;
    kinds['?'] = ByteKind::SentenceEnd;
    kinds['!'] = ByteKind::SentenceEnd;
    return kinds;
}

constexpr std::array<ByteKind, 256> kKinds = MakeKinds();

void Link(CWordTable& table, std::string_view from, std::string_view to) {
    CWordEntry* entry = table.Find(from);
    if (!entry)
        entry = table.Append(from);
    if (!entry->FindFollower(to))
        entry->AddFollower(to);
}

void Note(CWordTable& table, std::string_view word) {
    if (!table.Find(word))
        table.Append(word);
}

} // namespace

void LearnText(std::string_view text, CWordTable& firstWords, CWordTable& midWords,
               CWordTable& lastWords) {
    // Words are views into the text; previous is always a whole earlier word.
    std::string_view previous;
    std::size_t wordStart = 0;
    bool inWord = false;
    bool sentenceStart = true;
    bool previousEndsSentence = false;

    for (std::size_t i = 0; i < text.size(); ++i) {
        const ByteKind kind = kKinds[static_cast<unsigned char>(text[i])];
        if (kind == ByteKind::Word) {
            if (inWord)
                continue;
            wordStart = i;
            inWord = true;
            if (previousEndsSentence) {
                Note(lastWords, previous);
                if (sentenceStart)
                    Note(firstWords, previous);
                previousEndsSentence = false;
                sentenceStart = true;
                previous = {};
            }
            continue;
        }
        if (!inWord)
            continue;
        const std::string_view word = text.substr(wordStart, i - wordStart);
        if (!previous.empty()) {
            Link(sentenceStart ? firstWords : midWords, previous, word);
            sentenceStart = false;
        }
        switch (kind) {
        case ByteKind::Space:
            previous = word;
            break;
        case ByteKind::SentenceEnd:
            previous = word;
            previousEndsSentence = true;
            break;
        default:
            previous = {};
            break;
        }
        inWord = false;
    }

    if (inWord) {
        const std::string_view word = text.substr(wordStart);
        if (!previous.empty())
            Link(midWords, previous, word);
        Note(lastWords, word);
    }
}

} // namespace parrotix
