// The tables' own operations on arbitrary bytes, each checked against the plain reference
// model: texts learned in pieces with a Finish after each, merging with and without room made
// first, appends, followers and lookups after Reserve, Expect and ShrinkToFit, positional reads,
// and the memory-file reader with a size hint, with its pieces ending anywhere in the file and
// with a stream that fails partway. Generating from the tables and from their copy read back
// from the memory file gives the same text, however each keeps its followers.
//
// The input's first 64 bytes steer (how the text is cut, which operation comes next, with
// which numbers); the rest is the text, whose white-space-separated tokens are also the
// words the operations use.
#include "generator.h"
#include "learner.h"
#include "merge.h"
#include "reference_model.h"
#include "same_tables.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace parrotix;
using namespace parrotix::fuzz;
using parrotix::detail::kTableKinds;
using parrotix::detail::ToUpperAscii;

namespace {

constexpr std::size_t kSteering = 64;
constexpr std::size_t kOperations = 48;

// The sizing calls, in one place, so that a change of their names or meanings changes only
// these lines.
void Reserve(CWordTable& table, std::size_t entries, std::size_t followers, std::size_t bytes) {
    table.Reserve(entries, followers, bytes);
}
void Expect(CWordTable& table, std::size_t entries, std::size_t followers, std::size_t bytes) {
    table.Expect(entries, followers, bytes);
}
void ExpectBytes(CLearner& learner, std::size_t bytes) {
    learner.ExpectBytes(bytes);
}
void ReserveForMerges(const Tables& from, Tables& into) {
    ReserveForMerge(from.first, into.first);
    ReserveForMerge(from.mid, into.mid);
    ReserveForMerge(from.last, into.last);
}

// The steering bytes, taken in turn and again from the start once used up, each round
// changed so that a short steer does not repeat itself.
class CSteer {
public:
    explicit CSteer(std::string_view bytes) : m_bytes(bytes) {}
    unsigned Byte() {
        const std::size_t at = m_next++;
        if (m_bytes.empty())
            return static_cast<unsigned>(at * 37 & 0xFF);
        const auto byte = static_cast<unsigned char>(m_bytes[at % m_bytes.size()]);
        return (byte + static_cast<unsigned>(at / m_bytes.size()) * 61) & 0xFF;
    }
    // 0 to 65535.
    unsigned Word() { return Byte() << 8 | Byte(); }
    // 0 to below, which is not 0.
    std::size_t Below(std::size_t below) { return (std::size_t{Word()} << 8 | Byte()) % below; }
    bool Bit() { return Byte() & 1; }

private:
    std::string_view m_bytes;
    std::size_t m_next = 0;
};

// Hands out its bytes in pieces of the steered sizes, so that the reader's chunks end anywhere;
// throws once failAt bytes are handed out, as a failing device would.
class CPieceBuffer : public std::streambuf {
public:
    CPieceBuffer(std::string_view bytes, std::vector<std::size_t> pieces,
                 std::size_t failAt = std::string_view::npos)
        : m_bytes(bytes), m_pieces(std::move(pieces)), m_failAt(failAt) {}

protected:
    std::streamsize xsgetn(char* out, std::streamsize count) override {
        if (m_at >= m_failAt)
            throw std::runtime_error("the device failed");
        std::size_t size = std::min({static_cast<std::size_t>(count), m_bytes.size() - m_at,
                                     m_pieces[m_piece++ % m_pieces.size()]});
        size = std::min(size, m_failAt - m_at);
        std::copy_n(m_bytes.data() + m_at, size, out);
        m_at += size;
        return static_cast<std::streamsize>(size);
    }
    int_type underflow() override {
        if (m_at >= m_failAt)
            throw std::runtime_error("the device failed");
        return m_at < m_bytes.size() ? traits_type::to_int_type(m_bytes[m_at]) : traits_type::eof();
    }

private:
    std::string_view m_bytes;
    std::vector<std::size_t> m_pieces;
    std::size_t m_failAt;
    std::size_t m_at = 0;
    std::size_t m_piece = 0;
};

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string_view> Tokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsSpace(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !IsSpace(text[i]))
            ++i;
        if (i > start)
            tokens.push_back(text.substr(start, i - start));
    }
    if (tokens.empty())
        tokens = {"a", "B", "it's", "A", "-", "\\"};
    return tokens;
}

// Piece sizes for handing out size bytes: small ones, and ones up to all of them at once.
std::vector<std::size_t> PieceSizes(CSteer& steer, std::size_t size) {
    std::vector<std::size_t> pieces;
    for (int i = 0; i < 4; ++i)
        pieces.push_back(steer.Bit() ? 1 + steer.Below(64) : 1 + steer.Below(size + 1));
    return pieces;
}

// A size hint for bytes of that size: none, about right, or wrong either way.
std::size_t Hint(CSteer& steer, std::size_t size) {
    switch (steer.Byte() % 4) {
    case 0:
        return 0;
    case 1:
        return size;
    case 2:
        return steer.Below(size + 1);
    default:
        return size * (2 + steer.Below(8));
    }
}

MemoryReadResult ReadInPieces(std::string_view bytes, Tables& into, CSteer& steer,
                              std::size_t failAt = std::string_view::npos) {
    CPieceBuffer buffer(bytes, PieceSizes(steer, bytes.size()), failAt);
    std::istream in(&buffer);
    return ReadMemory(in, into.first, into.mid, into.last, Hint(steer, bytes.size()));
}

// Learns each text in steered pieces through one learner, with a Finish after each.
void LearnInPieces(const std::vector<std::string_view>& texts, Tables& into, CSteer& steer) {
    CLearner learner(into.first, into.mid, into.last);
    for (const std::string_view text : texts) {
        if (steer.Bit())
            ExpectBytes(learner, Hint(steer, text.size()));
        const std::vector<std::size_t> pieces = PieceSizes(steer, text.size());
        for (std::size_t at = 0, piece = 0; at < text.size(); ++piece) {
            const std::size_t size = std::min(pieces[piece % pieces.size()], text.size() - at);
            learner.Feed(text.substr(at, size));
            at += size;
        }
        learner.Finish();
    }
}

void ModelMerge(const test::ModelTables& from, test::ModelTables& into) {
    test::ModelMerge(from.first, into.first);
    test::ModelMerge(from.mid, into.mid);
    test::ModelMerge(from.last, into.last);
}

void Merge(const Tables& from, Tables& into, CSteer& steer) {
    if (steer.Bit())
        ReserveForMerges(from, into);
    MergeTables(from.first, from.mid, from.last, into.first, into.mid, into.last);
}

CWordTable& Real(Tables& t, unsigned which) {
    return which % 3 == 0 ? t.first : which % 3 == 1 ? t.mid : t.last;
}
test::ModelTable& Model(test::ModelTables& t, unsigned which) {
    return which % 3 == 0 ? t.first : which % 3 == 1 ? t.mid : t.last;
}

long long ModelFollowers(const test::ModelTable& table) {
    long long total = 0;
    for (const auto& entry : table.entries)
        total += static_cast<long long>(entry.second.size());
    return total;
}

// One steered operation on a table and its model, checked where it answers something.
void Operate(Tables& real, test::ModelTables& model, CSteer& steer,
             const std::vector<std::string_view>& words) {
    const unsigned op = steer.Byte();
    const unsigned which = steer.Byte();
    CWordTable& table = Real(real, which);
    test::ModelTable& plain = Model(model, which);
    const std::string_view word = words[steer.Below(words.size())];
    const int count = table.GetCount();
    Require(static_cast<std::size_t>(count) == plain.entries.size(), "as many entries");
    // A 1-based position, from one before the first to one past the last.
    const auto position = [&steer](std::size_t size) {
        return static_cast<int>(steer.Below(size + 2));
    };
    const std::size_t entry = count ? steer.Below(static_cast<std::size_t>(count)) : 0;

    switch (op % 12) {
    case 0:
        Require(table.Append(word)->WordView() == word, "an appended entry has its word");
        plain.entries.push_back({std::string(word), {}});
        break;
    case 1:
        if (count) {
            table.EntryAt(static_cast<int>(entry) + 1)->AddFollower(word);
            plain.entries[entry].second.emplace_back(word);
        }
        break;
    case 2: {
        const std::size_t at = plain.Find(word);
        const CWordEntry* found = std::as_const(table).Find(word);
        Require(at == test::kNotFound ? !found : found == table.EntryAt(static_cast<int>(at) + 1),
                "Find finds the first entry equal but for case");
        Require(table.Find(word) == found, "Find gives the same entry, const or not");
        Require(table.Find(ToUpperAscii(word)) == found, "Find does not mind the case of a-z");
        break;
    }
    case 3:
        if (count) {
            const CWordEntry& e = *table.EntryAt(static_cast<int>(entry) + 1);
            const std::size_t at = test::FindFollower(plain.entries[entry].second, word);
            const CFollower* found = e.FindFollower(word);
            Require(at == test::kNotFound ? !found
                                          : found == e.FollowerPointerAt(static_cast<int>(at) + 1),
                    "FindFollower finds the first follower equal exactly");
        }
        break;
    case 4:
        if (count) {
            const CWordEntry& e = *table.EntryAt(static_cast<int>(entry) + 1);
            const std::vector<std::string>& followers = plain.entries[entry].second;
            Require(static_cast<std::size_t>(e.GetFollowerCount()) == followers.size(),
                    "as many followers");
            const int at = position(followers.size());
            const bool inside = at >= 1 && static_cast<std::size_t>(at) <= followers.size();
            const CFollower* f = e.FollowerPointerAt(at);
            Require(inside ? f && f->WordView() == followers[static_cast<std::size_t>(at - 1)] : !f,
                    "FollowerPointerAt gives the follower at the position, or none");
            Require(e.FollowerAt(at) ==
                        (inside ? followers[static_cast<std::size_t>(at - 1)] : std::string()),
                    "FollowerAt gives its word, or an empty one");
        }
        break;
    case 5:
        // Generating looks a follower's word up in its own table.
        if (count && !plain.entries[entry].second.empty()) {
            const CWordEntry& e = *table.EntryAt(static_cast<int>(entry) + 1);
            const std::vector<std::string>& followers = plain.entries[entry].second;
            const std::size_t at = steer.Below(followers.size());
            const CFollower& f = *e.FollowerPointerAt(static_cast<int>(at) + 1);
            const std::size_t first = plain.Find(f.WordView());
            Require(std::as_const(table).Find(f.WordView()) ==
                        (first == test::kNotFound ? nullptr
                                                  : table.EntryAt(static_cast<int>(first) + 1)),
                    "Find of a follower's word finds the first entry equal but for case");
        }
        break;
    case 6: {
        // Room for what comes next, then that much of it.
        const std::size_t entries = steer.Below(8);
        const std::size_t followers = steer.Below(16);
        std::size_t bytes = 0;
        std::vector<std::string_view> coming;
        for (std::size_t i = 0; i < entries + followers; ++i) {
            coming.push_back(words[steer.Below(words.size())]);
            bytes += coming.back().size();
        }
        Reserve(table, entries, followers, bytes);
        for (std::size_t i = 0; i < entries; ++i) {
            table.Append(coming[i]);
            plain.entries.push_back({std::string(coming[i]), {}});
        }
        if (!plain.entries.empty()) {
            for (std::size_t i = entries; i < coming.size(); ++i) {
                const std::size_t to = steer.Below(plain.entries.size());
                table.EntryAt(static_cast<int>(to) + 1)->AddFollower(coming[i]);
                plain.entries[to].second.emplace_back(coming[i]);
            }
        }
        break;
    }
    case 7:
        table.ShrinkToFit();
        break;
    case 8:
        // A guess, right or wrong, changes nothing but room; it is ignored once there are
        // entries.
        Expect(table, steer.Below(4096), steer.Below(1 << 16), steer.Below(1 << 16));
        break;
    case 9: {
        const int at = position(plain.entries.size());
        const bool inside = at >= 1 && static_cast<std::size_t>(at) <= plain.entries.size();
        const CWordEntry* e = std::as_const(table).EntryAt(at);
        Require(inside ? e && e->WordView() == plain.entries[static_cast<std::size_t>(at - 1)].first
                       : !e,
                "EntryAt gives the entry at the position, or none");
        Require(table.WordAt(at) == (inside ? plain.entries[static_cast<std::size_t>(at - 1)].first
                                            : std::string()),
                "WordAt gives its word, or an empty one");
        break;
    }
    case 10: {
        Require(CountFollowers(table) == ModelFollowers(plain), "CountFollowers counts them all");
        std::vector<std::string_view> spellings;
        for (const auto& [spelling, followers] : plain.entries) {
            spellings.push_back(spelling);
            spellings.insert(spellings.end(), followers.begin(), followers.end());
        }
        std::sort(spellings.begin(), spellings.end());
        spellings.erase(std::unique(spellings.begin(), spellings.end()), spellings.end());
        std::size_t bytes = 0;
        for (const std::string_view s : spellings)
            bytes += s.size();
        Require(table.SpellingBytes() >= bytes, "SpellingBytes bounds the distinct spellings");
        break;
    }
    default:
        // Rarely: a table wiped.
        if (steer.Byte() < 16) {
            table.Clear();
            plain.entries.clear();
            Require(!table.GetHead() && table.GetCount() == 0, "a cleared table is empty");
        }
        break;
    }
}

void RequireSame(const test::ModelTables& want, const Tables& got, const char* what) {
    RequireSameTables(test::Dump(want), Dump(got), what);
}

// Every entry's word finds the first entry equal to it but for case, and every follower the
// first of its entry's followers equal to it exactly: the indexes lack nothing and hold nothing
// stale, whichever way they were filed. REQUIRES: the tables are the model's.
void RequireLookupsAgree(const Tables& real, const test::ModelTables& model) {
    const test::TablesDump plain = test::Dump(model);
    for (std::size_t t = 0; t < kTableKinds; ++t) {
        const CWordTable& table = t == 0 ? real.first : t == 1 ? real.mid : real.last;
        const test::TableDump& entries = plain[t];
        std::map<std::string, std::size_t> firstOf;
        for (std::size_t i = 0; i < entries.size(); ++i)
            firstOf.emplace(ToUpperAscii(entries[i].first), i);
        const CWordEntry* e = table.GetHead();
        for (std::size_t i = 0; i < entries.size(); ++i, e = e->GetNext()) {
            const std::size_t first = firstOf[ToUpperAscii(entries[i].first)];
            Require(table.Find(entries[i].first) == table.EntryAt(static_cast<int>(first) + 1),
                    "each entry's word finds the first entry equal to it but for case");
            const std::vector<std::string>& followers = entries[i].second;
            for (const std::string& follower : followers) {
                const std::size_t at = test::FindFollower(followers, follower);
                Require(e->FindFollower(follower) == e->FollowerPointerAt(static_cast<int>(at) + 1),
                        "each follower's word finds the first follower equal to it");
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    CSteer steer(input.substr(0, std::min(size, kSteering)));
    const std::string_view body = input.substr(std::min(size, kSteering));

    // Texts in pieces, into one set of tables, and the last of them on its own, merged in.
    std::vector<std::string_view> texts;
    std::size_t at = 0;
    for (unsigned n = 1 + steer.Byte() % 4; n > 1; --n) {
        const std::size_t cut = at + steer.Below(body.size() - at + 1);
        texts.push_back(body.substr(at, cut - at));
        at = cut;
    }
    const std::string_view last = body.substr(at);
    Tables real;
    test::ModelTables model;
    LearnInPieces(texts, real, steer);
    for (const std::string_view text : texts)
        test::ModelLearn(text, model);
    RequireSame(model, real, "texts learned in pieces, one after another, are learned whole");
    {
        Tables apart;
        LearnInPieces({last}, apart, steer);
        Merge(apart, real, steer);
        test::ModelLearn(last, model);
        RequireSame(model, real, "a text learned apart and merged is as if learned on top");
    }

    // The text read as a memory file, with what it holds merged in: duplicates and all.
    {
        Tables read;
        test::ModelTables plain;
        Require(ReadInPieces(body, read, steer) == test::ModelRead(body, plain),
                "the reader answers as the plain reader, whatever its pieces");
        RequireSame(plain, read, "the reader reads as the plain reader, whatever its pieces");
        Merge(read, real, steer);
        ModelMerge(plain, model);
        RequireSame(model, real, "merging adds what is missing, in order");
        RequireLookupsAgree(real, model);
    }

    // Operations, and between them a slice of the text learned on top of what they left.
    const std::vector<std::string_view> words = Tokens(body);
    for (std::size_t i = 0; i < kOperations / 2; ++i)
        Operate(real, model, steer, words);
    RequireSame(model, real, "the operations do to the tables what they do to plain lists");
    {
        const std::size_t start = steer.Below(body.size() + 1);
        const std::string_view slice = body.substr(start, steer.Below(1024));
        LearnInPieces({slice}, real, steer);
        test::ModelLearn(slice, model);
        RequireSame(model, real,
                    "a text learned on top of the tables is learned as on plain lists");
        RequireLookupsAgree(real, model);
    }
    for (std::size_t i = kOperations / 2; i < kOperations; ++i)
        Operate(real, model, steer, words);
    RequireSame(model, real, "the operations do to the tables what they do to plain lists");
    RequireLookupsAgree(real, model);

    // The tables written, and read back in pieces; and a read that fails partway keeps what
    // came before the last white space it was given.
    const std::string written = Write(real);
    Require(written == test::ModelWrite(model), "the writer writes as the plain writer does");
    Tables back;
    Require(ReadInPieces(written, back, steer) == MemoryReadResult::Loaded, "a written file loads");
    RequireSame(model, back, "what was written reads back, whatever the reader's pieces");
    {
        const std::size_t failAt = steer.Below(written.size() + 1);
        Tables cut;
        Require(ReadInPieces(written, cut, steer, failAt) == MemoryReadResult::ReadError,
                "a failing stream is a read error");
        const std::size_t kept = written.find_last_of(" \t\n\r\v\f", failAt == 0 ? 0 : failAt - 1);
        test::ModelTables before;
        test::ModelRead(kept == std::string::npos || failAt == 0
                            ? std::string_view()
                            : std::string_view(written).substr(0, kept + 1),
                        before);
        RequireSame(before, cut, "a failed read keeps the tokens it was given whole");
    }

    // The same tables give the same text, however each keeps its followers; also without
    // first words, when sentences start from middle words.
    if (real.mid.GetCount() > 0) {
        const int style = steer.Bit() ? kStyleParagraph : kStyleStatement;
        const std::uint32_t seed = steer.Word();
        const CWordTable none;
        const bool withFirst = steer.Byte() >= 32;
        CRandomSource one(seed);
        CRandomSource other;
        other.Seed(seed);
        Require(GenerateText(style, withFirst ? real.first : none, real.mid, real.last, one) ==
                    GenerateText(style, withFirst ? back.first : none, back.mid, back.last, other),
                "equal tables generate equal text");
    }
    CRandomSource random(steer.Word());
    Require(GenerateSentence(real.first, real.mid, real.last, 0, 0, random).empty(),
            "a sentence from no words is empty");
    return 0;
}
