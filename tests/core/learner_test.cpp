/*
 * Runs LearnText on short texts and compares the three tables it fills, first, mid and last, with
 * expected dumps. The rows of one case list go through a shared test body that starts from empty
 * tables. Two further tests learn two texts into the same tables: entries and followers add up
 * from text to text, while the state of an open sentence does not.
 */
#include "learner.h"
#include "tables.h"

#include <gtest/gtest.h>

namespace parrotix {
namespace {

using test::Dump;
using test::TableDump;
using test::Tables;

// The text is a std::string and not a C string so that a case can hold a NUL byte. The name
// becomes part of the test's name, so it must be unique in the list and use only letters, digits
// and underscores.
struct LearnCase {
    const char* name;
    std::string text;
    TableDump first;
    TableDump mid;
    TableDump last;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing case.
// Without it the report would show the struct as raw bytes.
void PrintTo(const LearnCase& c, std::ostream* os) {
    *os << c.name;
}

class LearnTextCases : public testing::TestWithParam<LearnCase> {};

// The second pass is held to the same dumps because a link that is already there is not added
// twice. In "a a a." the first link goes to first and the second to mid, each with the single
// follower a.
TEST_P(LearnTextCases, FillsTheTables) {
    const LearnCase& c = GetParam();
    Tables t;
    LearnText(c.text, t.first, t.mid, t.last);
    EXPECT_EQ(Dump(t.first), c.first);
    EXPECT_EQ(Dump(t.mid), c.mid);
    EXPECT_EQ(Dump(t.last), c.last);

    // Learning the same text again changes nothing.
    LearnText(c.text, t.first, t.mid, t.last);
    EXPECT_EQ(Dump(t.first), c.first);
    EXPECT_EQ(Dump(t.mid), c.mid);
    EXPECT_EQ(Dump(t.last), c.last);
}

// How a text ends decides where its words go. "Hello world" stops without an end mark and its only
// link lands in mid, while in "Go now! Why" the mark is followed by more text and the link lands
// in first. A mark that is the text's last character files no last word, so "a a a." leaves last
// empty. The case with a NUL passes the length 18, since a plain literal would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Texts, LearnTextCases,
    testing::Values(
        LearnCase{"worked_example",
                  "The cat sat. The dog ran",
                  {{"The", {"cat", "dog"}}},
                  {{"cat", {"sat"}}, {"dog", {"ran"}}},
                  {{"sat", {}}, {"ran", {}}}},
        LearnCase{"empty", "", {}, {}, {}}, LearnCase{"one_word", "hello", {}, {}, {{"hello", {}}}},
        LearnCase{
            "end_link_goes_to_mid", "Hello world", {}, {{"Hello", {"world"}}}, {{"world", {}}}},
        LearnCase{"comma_and_dropped_end", "Hello, world.", {}, {}, {}},
        LearnCase{"sentence_without_link", "Yes. No.", {{"Yes", {}}}, {}, {{"Yes", {}}}},
        LearnCase{"case_kept_in_each_table",
                  "The cat. the dog",
                  {{"The", {"cat"}}},
                  {{"the", {"dog"}}},
                  {{"cat", {}}, {"dog", {}}}},
        LearnCase{"repeated_word", "a a a.", {{"a", {"a"}}}, {{"a", {"a"}}}, {}},
        LearnCase{"cr_lf_breaks", "one\r\ntwo three", {}, {{"two", {"three"}}}, {{"three", {}}}},
        LearnCase{"apostrophe_in_word", "It's here", {}, {{"It's", {"here"}}}, {{"here", {}}}},
        LearnCase{"trailing_tab", "The cat sat\t", {{"The", {"cat"}}}, {{"cat", {"sat"}}}, {}},
        LearnCase{"comma_moves_first_link",
                  "Well, I think so.",
                  {{"I", {"think"}}},
                  {{"think", {"so"}}},
                  {}},
        LearnCase{"comma_leaves_no_link",
                  "Hello, world. Next",
                  {{"world", {}}},
                  {},
                  {{"world", {}}, {"Next", {}}}},
        LearnCase{"only_first_separator_counts",
                  "cat ,dog. cat, dog",
                  {{"cat", {"dog"}}},
                  {},
                  {{"dog", {}}}},
        LearnCase{
            "end_after_space_has_no_effect", "cat . dog", {}, {{"cat", {"dog"}}}, {{"dog", {}}}},
        LearnCase{"digits_break_words", "abc123def", {}, {}, {{"def", {}}}},
        LearnCase{"high_bytes_and_nul_break",
                  std::string("caf\xc3\xa9 au lait\0 x y", 18),
                  {{"au", {"lait"}}},
                  {{"x", {"y"}}},
                  {{"y", {}}}},
        LearnCase{"every_end_mark",
                  "Go now! Why not? Fine. ok",
                  {{"Go", {"now"}}, {"Why", {"not"}}, {"Fine", {}}},
                  {},
                  {{"now", {}}, {"not", {}}, {"Fine", {}}, {"ok", {}}}},
        LearnCase{"find_ignores_case_followers_exact",
                  "The Cat sat. the cat ran",
                  {{"The", {"Cat", "cat"}}},
                  {{"Cat", {"sat", "ran"}}},
                  {{"sat", {}}, {"ran", {}}}},
        LearnCase{"yes_i_said",
                  "Yes. I said yes sir",
                  {{"Yes", {}}, {"I", {"said"}}},
                  {{"said", {"yes"}}, {"yes", {"sir"}}},
                  {{"Yes", {}}, {"sir", {}}}}),
    [](const testing::TestParamInfo<LearnCase>& param) { return std::string(param.param.name); });

TEST(LearnText, EachTextAddsToTheTables) {
    Tables t;
    LearnText("The cat sat", t.first, t.mid, t.last);
    LearnText("The dog ran", t.first, t.mid, t.last);
    // The second text finds the entry The from the first one and gives it dog as another follower.
    EXPECT_EQ(Dump(t.first), (TableDump{{"The", {"cat", "dog"}}}));
    EXPECT_EQ(Dump(t.mid), (TableDump{{"cat", {"sat"}}, {"dog", {"ran"}}}));
    EXPECT_EQ(Dump(t.last), (TableDump{{"sat", {}}, {"ran", {}}}));
}

TEST(LearnText, NothingCarriesOverFromTheLastText) {
    // A text that ended after "." must not close a sentence in the next text.
    Tables t;
    LearnText("Hello there.", t.first, t.mid, t.last);
    LearnText("Again", t.first, t.mid, t.last);
    EXPECT_EQ(Dump(t.first), (TableDump{{"Hello", {"there"}}}));
    // The stop was the first text's last character, so "there" was not filed as a last word. Had
    // that state survived, the start of "Again" would have filed it here.
    EXPECT_EQ(Dump(t.last), (TableDump{{"Again", {}}}));
}

} // namespace
} // namespace parrotix
