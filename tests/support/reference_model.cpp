/*
 * Holds word tables as plain vectors and works on them by scanning from the front. ModelLearn cuts
 * a text into words, passes neighbouring pairs to Link() and the words at sentence ends to Note(),
 * and both refuse duplicates. ModelRead instead appends a memory file's entries as they stand,
 * duplicates included. ModelWrite produces that same file form, so PutWord's escaping and the
 * reader's stripping have to change together.
 */
#include "reference_model.h"

#include <array>

namespace parrotix::test {

namespace {

// A header's position is its table's number: ModelRead and ModelWrite list first, mid and last in
// this same order.
constexpr std::array<std::string_view, 3> kHeaders = {"FIRSTWORDS", "MIDWORDS", "LASTWORDS"};

char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsSentenceEnd(char c) {
    return c == '.' || c == '?' || c == '!';
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// 0, 1, 2 for the first-word, middle-word and last-word headers; -1 for any other token.
int HeaderOf(std::string_view token) {
    for (std::size_t i = 0; i < kHeaders.size(); ++i)
        if (token == kHeaders[i])
            return static_cast<int>(i);
    return -1;
}

// Escapes a word the reader would take for a header, a marker or an escape: "-x" becomes "\-x",
// and a leading backslash gets a second one. The word must not be empty, since front() needs a
// byte.
void PutWord(std::string& out, std::string_view word) {
    if (HeaderOf(word) >= 0 || word.front() == '\\' || word.front() == '-')
        out += '\\';
    out += word;
    out += '\n';
}

} // namespace

bool IsWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'';
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i]))
            return false;
    return true;
}

std::size_t FindFollower(const std::vector<std::string>& followers, std::string_view word) {
    for (std::size_t i = 0; i < followers.size(); ++i)
        if (followers[i] == word)
            return i;
    return kNotFound;
}

std::size_t ModelTable::Find(std::string_view word) const {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (SameIgnoringCase(entries[i].first, word))
            return i;
    return kNotFound;
}

// Entries match but for case, followers exactly: with "The" present, linking "the" to "cat" and
// then to "Cat" gives "The" both followers and keeps its spelling.
void ModelTable::Link(std::string_view from, std::string_view to) {
    std::size_t at = Find(from);
    if (at == kNotFound) {
        entries.push_back({std::string(from), {}});
        at = entries.size() - 1;
    }
    // Taken only after the push_back above, which may move the entries.
    std::vector<std::string>& followers = entries[at].second;
    if (FindFollower(followers, to) == kNotFound)
        followers.emplace_back(to);
}

void ModelTable::Note(std::string_view word) {
    if (Find(word) == kNotFound)
        entries.push_back({std::string(word), {}});
}

void ModelMerge(const ModelTable& from, ModelTable& into) {
    for (const auto& [word, followers] : from.entries) {
        // On a match the spelling already in into stays, and only followers are added.
        std::size_t at = into.Find(word);
        if (at == kNotFound) {
            into.entries.push_back({word, {}});
            at = into.entries.size() - 1;
        }
        for (const std::string& follower : followers) {
            std::vector<std::string>& to = into.entries[at].second;
            if (FindFollower(to, follower) == kNotFound)
                to.push_back(follower);
        }
    }
}

TablesDump Dump(const ModelTables& t) {
    return {t.first.entries, t.mid.entries, t.last.entries};
}

std::string ModelJoinLines(std::string_view text) {
    std::string joined(text);
    const auto isBreak = [](char c) { return c == '\n' || c == '\r'; };
    for (std::size_t at = 1; at < joined.size(); ++at) {
        if (!isBreak(text[at]) || !IsWordByte(text[at - 1]))
            continue;
        // Of a CR LF only the CR becomes a space: "a\r\nb" turns into "a \nb", where the learner
        // skips the LF because no word is open.
        std::size_t next = at + 1;
        if (text[at] == '\r' && next < text.size() && text[next] == '\n')
            ++next;
        // Stops at a second break, so "a\n\nb" stays as it is.
        while (next < text.size() && !IsWordByte(text[next]) && !isBreak(text[next]))
            ++next;
        if (next < text.size() && IsWordByte(text[next]))
            joined[at] = ' ';
    }
    return joined;
}

// "The cat sat." links The to cat in first and cat to sat in mid, but leaves last empty, as no
// word follows the full stop.
void ModelLearn(std::string_view text, ModelTables& t) {
    std::string word;
    std::string previous; // the word before this one in the sentence, if it links to it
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
            // A sentence end counts only once another word follows it.
            if (previousEndsSentence) {
                t.last.Note(previous);
                // Still true here when the sentence made no link, as with "Yes" in "Yes. No": that
                // word is noted as first and last.
                if (sentenceStart)
                    t.first.Note(previous);
                previousEndsSentence = false;
                sentenceStart = true;
                previous.clear();
            }
            continue;
        }
        // In "cat ." the space has already closed the word, so the full stop ends no sentence.
        if (!inWord)
            continue;
        // The first byte after a word decides what the word is to the next one.
        if (!previous.empty()) {
            (sentenceStart ? t.first : t.mid).Link(previous, word);
            sentenceStart = false;
        }
        if (c == ' ') {
            previous = word;
        } else if (IsSentenceEnd(c)) {
            previous = word;
            previousEndsSentence = true;
        } else {
            // Breaks the chain but not the sentence start: in "Well, the cat sat" the pair "the
            // cat" still goes to first.
            previous.clear();
        }
        inWord = false;
    }
    // A text that ends in a word ends a sentence there.
    if (inWord) {
        // No byte followed this word, so the loop has not linked it yet.
        if (!previous.empty())
            t.mid.Link(previous, word);
        t.last.Note(word);
    }
}

MemoryReadResult ModelRead(std::string_view file, ModelTables& t) {
    const std::array<ModelTable*, 3> tables = {&t.first, &t.mid, &t.last};
    ModelTable* section = nullptr; // the section being read
    ModelTable* owner = nullptr;   // the table of the current entry, which a header keeps
    std::size_t entry = 0;
    bool inFollowers = false;
    bool sawToken = false;
    std::size_t i = 0;
    for (;;) {
        while (i < file.size() && IsSpace(file[i]))
            ++i;
        if (i == file.size())
            break;
        const std::size_t start = i;
        while (i < file.size() && !IsSpace(file[i]))
            ++i;
        std::string_view token = file.substr(start, i - start);
        sawToken = true;
        // Tested before the backslash is stripped, so that "\MIDWORDS" is read as a word.
        if (const int header = HeaderOf(token); header >= 0) {
            section = tables[static_cast<std::size_t>(header)];
            inFollowers = false;
            continue;
        }
        // Reached only before the first header, so the tables are still unchanged.
        if (!section)
            return MemoryReadResult::NotMemoryFile;
        if (token.front() == '-') {
            inFollowers = !inFollowers;
            continue;
        }
        if (token.front() == '\\' && token.size() > 1)
            token.remove_prefix(1);
        if (!inFollowers) {
            section->entries.push_back({std::string(token), {}});
            owner = section;
            // An index stays good when later entries make the vector move; a reference would not.
            entry = section->entries.size() - 1;
        } else if (owner) {
            // In "FIRSTWORDS a MIDWORDS --- b" the follower b goes to a in the first table. With
            // no entry yet, a follower is dropped.
            owner->entries[entry].second.emplace_back(token);
        }
    }
    return sawToken ? MemoryReadResult::Loaded : MemoryReadResult::Empty;
}

std::string ModelWrite(const ModelTables& t) {
    const std::array<const ModelTable*, 3> tables = {&t.first, &t.mid, &t.last};
    std::string out;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        out += kHeaders[i];
        out += '\n';
        for (const auto& [word, followers] : tables[i]->entries) {
            PutWord(out, word);
            // The reader flips state at each marker, so they must come in pairs: a lone one would
            // turn the next entry's word into a follower.
            out += "---\n";
            for (const std::string& follower : followers)
                PutWord(out, follower);
            out += "---\n";
        }
    }
    return out;
}

} // namespace parrotix::test
