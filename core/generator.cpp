/*
 * Builds sentences by a random walk through the word tables: each word's entry offers its
 * followers, one is drawn, and that follower becomes the next word looked up. GenerateText decides
 * how many sentences to make, and WalkFrom grows each one from a given or drawn start word. The
 * tables are only read; the state carried from sentence to sentence is the random source, so
 * adding, dropping or reordering a draw changes all the text after it for the same seed.
 */
#include "generator.h"

#include "detail/hash_index.h"

#include <initializer_list>
#include <string_view>

namespace parrotix {

namespace {

// The walk from the start word on, with the ending mark.
std::string WalkFrom(std::string_view start, const CWordTable& firstWords,
                     const CWordTable& midWords, const CWordTable& lastWords,
                     CRandomSource& random) {
    std::string sentence(start);
    sentence[0] = detail::ToUpperAscii(sentence[0]);
    // The first lookup views this copy, not sentence, whose buffer may move as words are appended.
    const std::string capitalised = sentence;
    std::string_view current = capitalised;
    bool firstStep = true;
    int n = 1;
    while (n < kMaxSentenceWords) {
        const CWordEntry* entry = nullptr;
        if (firstStep) {
            entry = firstWords.Find(current);
            if (!entry)
                entry = midWords.Find(current);
            firstStep = false;
        } else {
            entry = midWords.Find(current);
        }
        if (!entry || entry->GetFollowerCount() == 0)
            break;
        // n is the number of words so far, so a last word cannot stop the walk before the sixth:
        // at n = 5 the remainder is at most 4, at n = 6 only 5 passes, at n = 10 half the
        // remainders do. The draw is taken only when the word is a last word.
        if (lastWords.Find(current) && random.Draw() % n > 4)
            break;
        const int position = random.Draw() % entry->GetFollowerCount() + 1;
        // Followers' words live as long as the table; no copy needed while walking.
        const CFollower* follower = entry->FollowerPointerAt(position);
        current = follower->WordView();
        sentence += ' ';
        sentence += current;
        ++n;
    }
    static constexpr const char* kMarks[] = {"?  ", "!  ", ".  "};
    sentence += kMarks[random.Draw() % 3];
    return sentence;
}

} // namespace

std::string GenerateSentence(const CWordTable& firstWords, const CWordTable& midWords,
                             const CWordTable& lastWords, int firstCount, int midCount,
                             CRandomSource& random) {
    const CWordEntry* start = nullptr;
    // Entries are counted from 1, hence the + 1; the check for 0 also keeps the modulo from
    // dividing by zero.
    if (firstCount != 0)
        start = firstWords.EntryAt(random.Draw() % firstCount + 1);
    else if (midCount != 0)
        start = midWords.EntryAt(random.Draw() % midCount + 1);
    if (!start)
        return {};
    return WalkFrom(start->GetWord(), firstWords, midWords, lastWords, random);
}

std::optional<std::string> LearnedSpelling(std::string_view word, const CWordTable& firstWords,
                                           const CWordTable& midWords,
                                           const CWordTable& lastWords) {
    if (word.empty())
        return std::nullopt;
    // The first hit wins: "The" among the first words hides "the" among the middle ones.
    for (const CWordTable* table : {&firstWords, &midWords, &lastWords}) {
        if (const CWordEntry* entry = table->Find(word))
            return entry->GetWord();
    }
    return std::nullopt;
}

std::string GenerateText(int style, const CWordTable& firstWords, const CWordTable& midWords,
                         const CWordTable& lastWords, CRandomSource& random,
                         std::optional<std::string_view> start) {
    const int firstCount = firstWords.GetCount();
    const int midCount = midWords.GetCount();
    // Only a paragraph spends a draw here, before its first sentence.
    const int sentences = style == kStyleParagraph ? random.Draw() % 10 + 5 : 1;
    std::string text;
    for (int i = 0; i < sentences; ++i)
        text += i == 0 && start ? WalkFrom(*start, firstWords, midWords, lastWords, random)
                                : GenerateSentence(firstWords, midWords, lastWords, firstCount,
                                                   midCount, random);
    return text;
}

} // namespace parrotix
