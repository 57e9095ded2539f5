// The learner on arbitrary bytes. On every input: the tables hold only learned words, they are
// those of the learning rules applied one byte at a time, and writing them, then reading them,
// gives them back.
#include "learner.h"
#include "same_tables.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace parrotix;
using namespace parrotix::fuzz;

namespace {

bool IsWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'';
}

void Link(CWordTable& table, const std::string& from, const std::string& to) {
    CWordEntry* entry = table.Find(from);
    if (!entry)
        entry = table.Append(from);
    if (!entry->FindFollower(to))
        entry->AddFollower(to);
}

void Note(CWordTable& table, const std::string& word) {
    if (!table.Find(word))
        table.Append(word);
}

// The rules as written, with no caching or batching, on the tables' own lookups.
void LearnByteByByte(std::string_view text, Tables& t) {
    std::string word;
    std::string previous;
    bool inWord = false;
    bool sentenceStart = true;
    bool previousEndsSentence = false;
    for (const char c : text) {
        if (IsWordByte(c)) {
            if (inWord) {
                word += c;
                continue;
            }
            word.assign(1, c);
            inWord = true;
            if (previousEndsSentence) {
                Note(t.last, previous);
                if (sentenceStart)
                    Note(t.first, previous);
                previousEndsSentence = false;
                sentenceStart = true;
                previous.clear();
            }
            continue;
        }
        if (!inWord)
            continue;
        if (!previous.empty()) {
            Link(sentenceStart ? t.first : t.mid, previous, word);
            sentenceStart = false;
        }
        if (c == ' ') {
            previous = word;
        } else if (c == '.' || c == '?' || c == '!') {
            previous = word;
            previousEndsSentence = true;
        } else {
            previous.clear();
        }
        inWord = false;
    }
    if (inWord) {
        if (!previous.empty())
            Link(t.mid, previous, word);
        Note(t.last, word);
    }
}

bool OnlyWordBytes(const CWordTable& table) {
    for (const CWordEntry* e = table.GetHead(); e; e = e->GetNext()) {
        for (const char c : e->WordView())
            if (!IsWordByte(c))
                return false;
        for (const CFollower* f = e->GetFirstFollower(); f; f = f->GetNext())
            for (const char c : f->WordView())
                if (!IsWordByte(c))
                    return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    Tables learned;
    LearnText(text, learned.first, learned.mid, learned.last);
    Require(OnlyWordBytes(learned.first) && OnlyWordBytes(learned.mid) &&
                OnlyWordBytes(learned.last),
            "learned words are letters and apostrophes only");
    Tables expected;
    LearnByteByByte(text, expected);
    RequireSameTables(expected, learned, "the learner follows the rules byte by byte");

    Tables back;
    Require(Read(Write(learned), back) == MemoryReadResult::Loaded, "a written file loads");
    RequireSameTables(learned, back, "learned tables survive writing and reading");
    return 0;
}
