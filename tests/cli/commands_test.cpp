// What each command does when all goes well.
#include "cli_runner.h"
#include "test_files.h"

#include <gtest/gtest.h>

namespace parrotix::test {
namespace {

using namespace std::string_literals;

const QString kLearn = QStringLiteral("learn");
const QString kGenerate = QStringLiteral("generate");

// The outputs below were worked out by hand from the learner's and generator's rules and the
// random sequence of seed 1 (41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, ...).
// "Yes. I said yes sir" leaves first: Yes (), I (said); middle: said (yes), yes (sir);
// last: Yes, sir. A statement is "Yes" or "I said yes sir" with a mark.
struct GenerateCase {
    const char* name;
    QStringList arguments;
    std::string expected;
};

void PrintTo(const GenerateCase& c, std::ostream* os) {
    *os << c.name;
}

class GenerateCases : public testing::TestWithParam<GenerateCase> {};

TEST_P(GenerateCases, PrintTheKnownTextForTheSeed) {
    const GenerateCase& c = GetParam();
    CMemoryDir dir;
    const CliRun learned =
        RunCli(dir.MemoryArg() + QStringList{kLearn}, Stdin("Yes. I said yes sir"));
    ASSERT_EQ(learned.exitCode, 0) << learned.err;
    EXPECT_EQ(learned.out, "");
    const std::string memory = ReadBytes(dir.Memory());

    const CliRun run = RunCli(dir.MemoryArg() + QStringList{kGenerate} + c.arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, c.expected);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadBytes(dir.Memory()), memory);
    EXPECT_EQ(Listing(dir.Dir()), QStringList{"parrotix.dat"});
}

INSTANTIATE_TEST_SUITE_P(
    Cli, GenerateCases,
    testing::Values(
        GenerateCase{"Statement", {"--seed", "1"}, "I said yes sir!  \n"},
        GenerateCase{"ThreeStatementsShareOneRandomSource",
                     {"--seed", "1", "--count", "3"},
                     "I said yes sir!  \nYes?  \nYes.  \n"},
        // One draw for the number of sentences (41 gives 6), then the sentences.
        GenerateCase{"Paragraph",
                     {"--paragraph", "--seed", "1"},
                     "I said yes sir?  Yes!  Yes.  I said yes sir!  Yes?  Yes?  \n"},
        // The largest seed must not be cut to a smaller type: it starts 35, 29739, 3374, ...
        GenerateCase{"LargestSeed",
                     {"--seed", "4294967295", "--count", "4"},
                     "I said yes sir!  \nI said yes sir?  \nI said yes sir?  \nYes!  \n"},
        GenerateCase{"SeedZero", {"--count", "2", "--seed", "0"}, "Yes?  \nYes!  \n"}),
    [](const testing::TestParamInfo<GenerateCase>& p) { return p.param.name; });

// Words loaded from a memory file may hold any byte; they must reach the output untouched.
TEST(Cli, GenerateWritesBytesAboveAsciiAsTheyAre) {
    CMemoryDir dir;
    dir.File("parrotix.dat", "FIRSTWORDS\n\xe9t\xe9\n---\n\xff\xfe\n---\n"
                             "MIDWORDS\nx\n---\n---\nLASTWORDS\n");
    // Seed 1: start 41 % 1, follower 18467 % 1, no entry for the follower, mark 6334 % 3 = 1.
    const CliRun run = RunCli(dir.MemoryArg() + QStringList{kGenerate, "--seed", "1"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "\xe9t\xe9 \xff\xfe!  \n");
}

struct LearnCase {
    const char* name;
    std::vector<std::string> files; // learned in this order; "-" is the standard input
    std::string input;
    std::string expected;
};

void PrintTo(const LearnCase& c, std::ostream* os) {
    *os << c.name;
}

class LearnCases : public testing::TestWithParam<LearnCase> {};

TEST_P(LearnCases, SaveTheKnownMemory) {
    const LearnCase& c = GetParam();
    CMemoryDir dir;
    QStringList arguments = dir.MemoryArg() + QStringList{kLearn};
    for (std::size_t i = 0; i < c.files.size(); ++i) {
        if (c.files[i] == "-")
            arguments << QStringLiteral("-");
        else
            arguments << dir.File(QStringLiteral("in%1.txt").arg(i), c.files[i]);
    }
    const CliRun run = RunCli(arguments, Stdin(c.input));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadBytes(dir.Memory()), c.expected);
}

// Each file is a text of its own: the full stop ending the first is dropped at its end, so
// "sat" is no last word, as it would be were the files joined.
const std::string kTwoTexts = "FIRSTWORDS\nThe\n---\ncat\ndog\n---\n"
                              "MIDWORDS\ncat\n---\nsat\n---\ndog\n---\nran\n---\n"
                              "LASTWORDS\nran\n---\n---\n";
const std::string kTwoTextsReversed = "FIRSTWORDS\nThe\n---\ndog\ncat\n---\n"
                                      "MIDWORDS\ndog\n---\nran\n---\ncat\n---\nsat\n---\n"
                                      "LASTWORDS\nran\n---\n---\n";

INSTANTIATE_TEST_SUITE_P(
    Cli, LearnCases,
    testing::Values(
        LearnCase{"OneFile", {"The cat sat. The dog ran"}, "", kWorkedExample},
        LearnCase{"NoFileMeansStandardInput", {}, "The cat sat. The dog ran", kWorkedExample},
        LearnCase{"DashIsStandardInput", {"-"}, "The cat sat. The dog ran", kWorkedExample},
        LearnCase{"SeveralFilesInOrder", {"The cat sat.", "The dog ran"}, "", kTwoTexts},
        LearnCase{"OrderMatters", {"The dog ran", "The cat sat."}, "", kTwoTextsReversed},
        LearnCase{"StandardInputAmongFiles", {"The cat sat.", "-"}, "The dog ran", kTwoTexts},
        LearnCase{"CrLfLearnsAsLf", {"The cat sat.\r\nThe dog ran"}, "", kWorkedExample},
        LearnCase{"EndOfTextByteEndsTheFile",
                  {"The cat sat. The dog ran\x1a and then. Some more"},
                  "",
                  kWorkedExample},
        LearnCase{"EndOfTextByteEndsStandardInput",
                  {},
                  "The cat sat. The dog ran\x1a and then. Some more",
                  kWorkedExample},
        LearnCase{"EmptyInputSavesAnEmptyMemory", {""}, "", "FIRSTWORDS\nMIDWORDS\nLASTWORDS\n"}),
    [](const testing::TestParamInfo<LearnCase>& p) { return p.param.name; });

TEST(Cli, LearnAddsToWhatTheMemoryHolds) {
    CMemoryDir dir;
    const QString first = dir.File("first.txt", "The cat sat.");
    const QString second = dir.File("second.txt", "The dog ran");
    ASSERT_EQ(RunCli(dir.MemoryArg() + QStringList{kLearn, first}).exitCode, 0);
    ASSERT_EQ(RunCli(dir.MemoryArg() + QStringList{kLearn, second}).exitCode, 0);
    EXPECT_EQ(ReadBytes(dir.Memory()), kTwoTexts);
    EXPECT_EQ(Listing(dir.Dir()), (QStringList{"first.txt", "parrotix.dat", "second.txt"}));
}

TEST(Cli, LearnCreatesTheFoldersOfTheMemoryFile) {
    CMemoryDir dir;
    const QString memory = dir.Dir() + QStringLiteral("/a/b/parrotix.dat");
    const CliRun run = RunCli({"--memory", memory, kLearn}, Stdin("The cat sat. The dog ran"));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadBytes(memory), kWorkedExample);
}

TEST(Cli, StatsCountsTheTablesAndAllFollowers) {
    CMemoryDir dir;
    dir.File("parrotix.dat", kWorkedExample);
    const CliRun run = RunCli(dir.MemoryArg() + QStringList{"stats"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "first words: 1\nmiddle words: 2\nlast words: 2\nfollowers: 4\n");
    EXPECT_EQ(ReadBytes(dir.Memory()), kWorkedExample);
}

TEST(Cli, StatsOfAMissingMemoryIsAllZeroAndCreatesNothing) {
    CMemoryDir dir;
    const CliRun run = RunCli(dir.MemoryArg() + QStringList{"stats"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "first words: 0\nmiddle words: 0\nlast words: 0\nfollowers: 0\n");
    EXPECT_EQ(Listing(dir.Dir()), QStringList{});
}

// Without --memory the program uses the data home, which main() points at a temporary folder.
TEST(Cli, TheDefaultMemoryIsUnderTheDataHome) {
    const QString memory =
        qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/parrotix/parrotix.dat");
    QFile::remove(memory);
    const CliRun run = RunCli({kLearn}, Stdin("The cat sat. The dog ran"));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadBytes(memory), kWorkedExample);
    QFile::remove(memory);
}

TEST(Cli, HelpListsEachCommandOnALine) {
    const CliRun run = RunCli({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    for (const char* command : {"learn", "generate", "stats"}) {
        const std::string start = "\n  "s + command + " ";
        const std::size_t at = run.out.find(start);
        ASSERT_NE(at, std::string::npos) << command;
        const std::size_t end = run.out.find('\n', at + 1);
        // The next line is the next command or the end of the list, not more of this one.
        const std::string next = run.out.substr(end + 1, 4);
        EXPECT_TRUE(next != "    ") << command;
    }
    for (const char* option : {"--memory", "--paragraph", "--seed", "--count", "--lock-timeout"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

TEST(Cli, VersionIsPrinted) {
    const CliRun run = RunCli({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "1.0.0.1\n");
}

} // namespace
} // namespace parrotix::test
