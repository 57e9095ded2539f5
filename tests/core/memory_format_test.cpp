/*
 * Checks the text form of the three tables in both directions: what the writer puts out for given
 * tables, what the reader makes of given text, and that writing and then reading gives the same
 * tables back. Words that could be taken for a header or a separator are written with a leading
 * backslash, which the reader takes off. Large inputs check that tokens stay whole across the
 * reader's chunks. Two small stream buffers that fail on purpose check that both sides report
 * stream errors through their results.
 */
#include "fixtures.h"
#include "learner.h"
#include "memory_format.h"
#include "tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <streambuf>

namespace parrotix {
namespace {

using test::Dump;
using test::ReadFromString;
using test::TableDump;
using test::Tables;

// Uses EXPECT because GoogleTest's ASSERT macros need a function that returns void. After a failed
// write the test goes on with whatever text was produced.
std::string Write(const Tables& t) {
    std::string file;
    EXPECT_TRUE(test::WriteToString(t, file));
    return file;
}

// kWorkedExample, which other tests hold memory files to, is what the writer makes of it.
TEST(MemoryFormat, WritesTheWorkedExampleLineForLine) {
    Tables t;
    LearnText(test::kWorkedExampleText, t.first, t.mid, t.last);
    EXPECT_EQ(Write(t), test::kWorkedExample);
}

// The headers are written even when there are no words, so a saved empty memory reads back as
// Loaded. Empty is the result for a file without a single token.
TEST(MemoryFormat, EmptyTablesAreTheThreeHeaders) {
    Tables t;
    EXPECT_EQ(Write(t), "FIRSTWORDS\nMIDWORDS\nLASTWORDS\n");
    Tables back;
    EXPECT_EQ(ReadFromString(Write(t), back), MemoryReadResult::Loaded);
    EXPECT_EQ(back.first.GetCount() + back.mid.GetCount() + back.last.GetCount(), 0);
}

// One input text with the expected result and tables. A file whose first token is not a header in
// exact capitals gives NotMemoryFile and leaves the tables empty, even if a header follows later.
struct ReadCase {
    const char* name;
    std::string text;
    MemoryReadResult result;
    TableDump first;
    TableDump mid;
    TableDump last;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadCases : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadCases, LoadsTheTables) {
    const ReadCase& c = GetParam();
    Tables t;
    EXPECT_EQ(ReadFromString(c.text, t), c.result);
    EXPECT_EQ(Dump(t.first), c.first);
    EXPECT_EQ(Dump(t.mid), c.mid);
    EXPECT_EQ(Dump(t.last), c.last);
}

using R = MemoryReadResult;

// White space of any kind separates tokens. A token that starts with a dash switches between entry
// words and followers: in "MIDWORDS a - b -x c", a is an entry, b its follower and c the next
// entry. A header changes the table but not the current entry, so in "FIRSTWORDS a --- ---
// MIDWORDS --- b ---" the follower b still goes to a in first. One leading backslash is removed
// only after the header and dash checks, and a lone backslash stays a word.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadCases,
    testing::Values(
        ReadCase{"empty_file", "", R::Empty, {}, {}, {}},
        ReadCase{"only_white_space", " \r\n\t\v\f\n", R::Empty, {}, {}, {}},
        ReadCase{
            "foreign_word_first", "hello\nFIRSTWORDS\na\n---\n---\n", R::NotMemoryFile, {}, {}, {}},
        ReadCase{"dash_first", "---\nFIRSTWORDS\na\n", R::NotMemoryFile, {}, {}, {}},
        ReadCase{"lower_case_header_first", "firstwords\na\n", R::NotMemoryFile, {}, {}, {}},
        ReadCase{"lower_case_header_later_is_a_word",
                 "MIDWORDS firstwords --- ---",
                 R::Loaded,
                 {},
                 {{"firstwords", {}}},
                 {}},
        ReadCase{"one_line", "LASTWORDS x --- ---", R::Loaded, {}, {}, {{"x", {}}}},
        ReadCase{"many_lines", "LASTWORDS\nx\n---\n---\n", R::Loaded, {}, {}, {{"x", {}}}},
        ReadCase{"cr_lf_and_blank_lines",
                 "FIRSTWORDS\r\n\r\nThe\r\n---\r\ncat\r\n---\r\n",
                 R::Loaded,
                 {{"The", {"cat"}}},
                 {},
                 {}},
        ReadCase{"duplicates_kept",
                 "MIDWORDS a --- b b --- a --- ---",
                 R::Loaded,
                 {},
                 {{"a", {"b", "b"}}, {"a", {}}},
                 {}},
        ReadCase{"any_dash_token_toggles",
                 "MIDWORDS a - b -x c",
                 R::Loaded,
                 {},
                 {{"a", {"b"}}, {"c", {}}},
                 {}},
        ReadCase{"header_keeps_current_entry",
                 "FIRSTWORDS a --- --- MIDWORDS --- b ---",
                 R::Loaded,
                 {{"a", {"b"}}},
                 {},
                 {}},
        ReadCase{"follower_before_any_entry_skipped",
                 "MIDWORDS --- x --- y",
                 R::Loaded,
                 {},
                 {{"y", {}}},
                 {}},
        ReadCase{"no_final_newline", "LASTWORDS\nz", R::Loaded, {}, {}, {{"z", {}}}},
        ReadCase{"escaped_words",
                 "FIRSTWORDS \\MIDWORDS --- \\LASTWORDS \\\\x --- \\ ---",
                 R::Loaded,
                 {{"MIDWORDS", {"LASTWORDS", "\\x"}}, {"\\", {}}},
                 {},
                 {}},
        ReadCase{"backslash_dropped_after_dash_check",
                 "MIDWORDS \\-a --- ---",
                 R::Loaded,
                 {},
                 {{"-a", {}}},
                 {}}),
    [](const testing::TestParamInfo<ReadCase>& param) { return std::string(param.param.name); });

// The reader keeps a repeated follower as it stands, but learning on top must find the loaded ones
// and not add them again.
TEST(MemoryFormat, LoadedFollowersAreFoundAndNotLearnedAgain) {
    Tables t;
    ASSERT_EQ(ReadFromString("MIDWORDS a --- b c b ---\nx --- b ---", t), MemoryReadResult::Loaded);
    const CWordEntry* a = t.mid.Find("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->FindFollower("b"), a->GetFirstFollower()); // the first of the two
    // An entry's followers lie one after another in load order, so c is one past the first b.
    EXPECT_EQ(a->FindFollower("c"), a->GetFirstFollower() + 1);
    EXPECT_EQ(a->FindFollower("x"), nullptr);
    // c follows a but not x, so finding it here would mean that the lookup reaches into another
    // entry's followers.
    EXPECT_EQ(t.mid.Find("x")->FindFollower("c"), nullptr);

    // The link from a to b is already loaded and adds nothing, while d is new and goes to the end
    // of a's list. The comma keeps b from linking to the second a, so mid gets no entry for b.
    LearnText("z a b, a d", t.first, t.mid, t.last);
    EXPECT_EQ(Dump(t.mid), (TableDump{{"a", {"b", "c", "b", "d"}}, {"x", {"b"}}}));
}

TEST(MemoryFormat, HeaderSpellingsAndBackslashesRoundTrip) {
    Tables t;
    CWordEntry* e = t.first.Append("MIDWORDS");
    e->AddFollower("FIRSTWORDS");
    e->AddFollower("\\back");
    t.first.Append("after")->AddFollower("LASTWORDS");
    t.mid.Append("\\\\two");
    t.last.Append("LASTWORDS");
    t.last.Append("firstwords");
    const std::string text = Write(t);
    // The newlines on both sides make the search match a whole line. The plain header line
    // MIDWORDS is in the file as well and must not count as the word.
    EXPECT_NE(text.find("\n\\MIDWORDS\n"), std::string::npos);
    EXPECT_NE(text.find("\n\\\\back\n"), std::string::npos);
    // Only the exact capitals are a header, so the lower-case spelling is written without a
    // backslash.
    EXPECT_NE(text.find("\nfirstwords\n"), std::string::npos);
    Tables back;
    EXPECT_EQ(ReadFromString(text, back), MemoryReadResult::Loaded);
    EXPECT_EQ(Dump(back.first), Dump(t.first));
    EXPECT_EQ(Dump(back.mid), Dump(t.mid));
    EXPECT_EQ(Dump(back.last), Dump(t.last));
}

// The line is the word's written form without its newline. It equals the word where no backslash
// is needed.
struct EscapeCase {
    const char* name;
    std::string word;
    std::string line; // as the writer puts the word out
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class EscapeCases : public testing::TestWithParam<EscapeCase> {};

// The word as an entry, as its own follower and as a last word: each is written as the
// case's line and read back as the word.
TEST_P(EscapeCases, WritesTheLineAndReadsTheWordBack) {
    const EscapeCase& c = GetParam();
    Tables t;
    t.mid.Append(c.word)->AddFollower(c.word);
    t.last.Append(c.word);
    const std::string& l = c.line;
    // Each entry is its word, a separator, its followers and a second separator. The last word has
    // no followers, so its two separators stand directly below each other.
    EXPECT_EQ(Write(t), "FIRSTWORDS\nMIDWORDS\n" + l + "\n---\n" + l + "\n---\nLASTWORDS\n" + l +
                            "\n---\n---\n");
    Tables back;
    EXPECT_EQ(ReadFromString(Write(t), back), MemoryReadResult::Loaded);
    EXPECT_EQ(Dump(back.first), Dump(t.first));
    EXPECT_EQ(Dump(back.mid), Dump(t.mid));
    EXPECT_EQ(Dump(back.last), Dump(t.last));
}

// A word gets one backslash in front if it is exactly a header or starts with a dash or a
// backslash. So "-" becomes "\-" and "\x" becomes "\\x", while "a-b-" and "LASTWORDSX" stay as
// they are. The explicit length 4 keeps the NUL inside the last word.
INSTANTIATE_TEST_SUITE_P(
    Words, EscapeCases,
    testing::Values(
        EscapeCase{"plain", "word", "word"}, EscapeCase{"dash_inside_and_last", "a-b-", "a-b-"},
        EscapeCase{"lower_case_header", "firstwords", "firstwords"},
        EscapeCase{"header", "MIDWORDS", "\\MIDWORDS"},
        EscapeCase{"header_prefix_only", "LASTWORDSX", "LASTWORDSX"},
        EscapeCase{"lone_dash", "-", "\\-"}, EscapeCase{"separator_spelling", "---", "\\---"},
        EscapeCase{"dash_led", "-x", "\\-x"}, EscapeCase{"lone_backslash", "\\", "\\\\"},
        EscapeCase{"backslash_led", "\\x", "\\\\x"},
        EscapeCase{"backslash_then_dash", "\\-x", "\\\\-x"},
        EscapeCase{"backslash_then_header", "\\FIRSTWORDS", "\\\\FIRSTWORDS"},
        EscapeCase{"two_backslashes", "\\\\", "\\\\\\"},
        EscapeCase{"high_bytes_and_nul", std::string("\xe9-\0z", 4), std::string("\xe9-\0z", 4)}),
    [](const testing::TestParamInfo<EscapeCase>& param) { return std::string(param.param.name); });

TEST(MemoryFormat, ADashLedWordSurvivesALoadAndASave) {
    // Without its backslash, -x would switch between entries and followers instead of being a
    // word. It stands here both as a follower and as an entry.
    const std::string file = "MIDWORDS a --- \\-x b --- \\-x --- c --- LASTWORDS \\-y --- ---";
    Tables loaded;
    ASSERT_EQ(ReadFromString(file, loaded), MemoryReadResult::Loaded);
    ASSERT_EQ(Dump(loaded.mid), (TableDump{{"a", {"-x", "b"}}, {"-x", {"c"}}}));
    LearnText("", loaded.first, loaded.mid, loaded.last);
    Tables again;
    ASSERT_EQ(ReadFromString(Write(loaded), again), MemoryReadResult::Loaded);
    EXPECT_EQ(Dump(again.first), Dump(loaded.first));
    EXPECT_EQ(Dump(again.mid), Dump(loaded.mid));
    EXPECT_EQ(Dump(again.last), Dump(loaded.last));
}

TEST(MemoryFormat, LongTokensAreReadWhole) {
    // Longer than any fixed token buffer, and longer than the reader's chunk.
    for (std::size_t length : {51u, 52u, 200u, 65535u, 65536u, 200000u}) {
        Tables t;
        // 65535 and 65536 lie on either side of a 64 KiB boundary. The last word is one byte
        // longer, so each length is also tried plus one.
        const std::string word(length, 'w');
        t.mid.Append("a")->AddFollower(word);
        t.last.Append(word + "x");
        Tables back;
        ASSERT_EQ(ReadFromString(Write(t), back), MemoryReadResult::Loaded);
        EXPECT_EQ(Dump(back.mid), Dump(t.mid)) << length;
        EXPECT_EQ(Dump(back.last), Dump(t.last)) << length;
    }
}

TEST(MemoryFormat, TokensCutByTheChunkBoundaryAreWhole) {
    std::string text = "MIDWORDS\n";
    Tables expected;
    // The record for i = 7 is "word7" and nine bytes of separators and newlines, 14 in all. More
    // than 300000 bytes of such records pass a 64 KiB boundary four times, at varying places
    // within a record. The expected table is filled directly, without the reader.
    for (int i = 0; text.size() < 300000; ++i) {
        const std::string w = "word" + std::to_string(i);
        text += w + "\n---\n---\n";
        expected.mid.Append(w);
    }
    Tables t;
    ASSERT_EQ(ReadFromString(text, t), MemoryReadResult::Loaded);
    EXPECT_EQ(Dump(t.mid), Dump(expected.mid));
}

// A stream buffer that takes n bytes, then fails.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(std::size_t room) : m_room(room) {}

protected:
    // The class sets up no put area, so a character written singly ends up here. not_eof keeps a
    // successful call from returning the value that means failure.
    int_type overflow(int_type c) override {
        if (m_room == 0)
            return traits_type::eof();
        --m_room;
        return traits_type::not_eof(c);
    }
    // Takes what still fits and returns that count. A count below n makes std::ostream set badbit:
    // with room for 10, a block of 25 returns 10 and later blocks return 0.
    std::streamsize xsputn(const char*, std::streamsize n) override {
        const auto take = std::min<std::streamsize>(n, static_cast<std::streamsize>(m_room));
        m_room -= static_cast<std::size_t>(take);
        return take;
    }

private:
    // Bytes that are still accepted. It cannot wrap below zero, since overflow checks for zero
    // first and xsputn takes no more than is left.
    std::size_t m_room;
};

TEST(MemoryFormat, WriterReportsAFailingStream) {
    Tables t;
    LearnText("The cat sat. The dog ran", t.first, t.mid, t.last);
    // The file for this text is 106 bytes long. Room for 0 fails at once, 10 ends just before the
    // first header's newline, and 60 ends among the mid entries. The 1000 further down is more
    // than the file needs.
    for (std::size_t room : {0u, 10u, 60u}) {
        FailingBuffer buffer(room);
        std::ostream out(&buffer);
        EXPECT_FALSE(WriteMemory(out, t.first, t.mid, t.last)) << room;
    }
    FailingBuffer roomy(1000);
    std::ostream out(&roomy);
    EXPECT_TRUE(WriteMemory(out, t.first, t.mid, t.last));
}

// The get area starts out empty, so the first read calls underflow. The read functions of
// std::istream catch what the buffer throws and set badbit, which by default is not thrown on to
// the caller.
class ThrowingBuffer : public std::streambuf {
protected:
    int_type underflow() override { throw std::ios_base::failure("device gone"); }
};

TEST(MemoryFormat, ReaderReportsAFailingStream) {
    ThrowingBuffer buffer;
    std::istream in(&buffer);
    Tables t;
    // The failure comes before the first byte, and the result must still differ from Empty, which
    // would pass for a file with nothing in it.
    EXPECT_EQ(ReadMemory(in, t.first, t.mid, t.last), MemoryReadResult::ReadError);
}

} // namespace
} // namespace parrotix
