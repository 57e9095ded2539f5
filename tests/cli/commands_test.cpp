// What each command does when all goes well.
#include "cli_runner.h"
#include "files.h"
#include "fixtures.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <sstream>
#include <unistd.h>
#include <utility>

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

// Without --seed each run draws its own: two runs in the same second, which a seed of whole
// seconds would make print the same, differ; with the same --seed they print the same.
TEST(Cli, GenerateSeedsEachRunAfreshUnlessGivenOne) {
    CMemoryDir dir;
    ASSERT_EQ(RunCli(dir.MemoryArg() + QStringList{kLearn, QString::fromStdString(GenesisPath())})
                  .exitCode,
              0);
    const auto twice = [&](const QStringList& seed) {
        const QStringList arguments =
            dir.MemoryArg() + QStringList{kGenerate, "--count", "5"} + seed;
        std::pair<CliRun, CliRun> runs;
        std::time_t before = 0;
        do {
            before = std::time(nullptr);
            runs = {RunCli(arguments), RunCli(arguments)};
        } while (std::time(nullptr) != before);
        EXPECT_EQ(runs.first.exitCode, 0) << runs.first.err;
        EXPECT_EQ(runs.second.exitCode, 0) << runs.second.err;
        return std::pair{runs.first.out, runs.second.out};
    };
    const auto [first, second] = twice({});
    EXPECT_NE(first, second);
    const auto [seeded, again] = twice({"--seed", "7"});
    EXPECT_EQ(seeded, again);
    EXPECT_NE(seeded, "");
}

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

// A save replaces the file it learned into: the file's other names keep the old memory, and
// learn says so once, with how many they are.
TEST(Cli, LearnThroughOneOfTheNamesOfALinkedFileSaysTheOthersKeepTheOldMemory) {
    CMemoryDir dir;
    dir.File("parrotix.dat", kWorkedExample);
    const QString one = dir.Dir() + QStringLiteral("/one.dat");
    const QString two = dir.Dir() + QStringLiteral("/two.dat");
    ASSERT_EQ(
        ::link(QFile::encodeName(dir.Memory()).constData(), QFile::encodeName(one).constData()), 0);
    ASSERT_EQ(
        ::link(QFile::encodeName(dir.Memory()).constData(), QFile::encodeName(two).constData()), 0);
    const auto note = [](const QString& name, int others) {
        return "parrotix-cli: " + name.toStdString() + " had " + std::to_string(others) +
               (others == 1 ? " other name" : " other names") +
               " (hard links); they keep the memory as it was\n";
    };

    CliRun run = RunCli({"--memory", one, kLearn}, Stdin("A bird sang"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, note(one, 2));
    EXPECT_EQ(ReadBytes(dir.Memory()), kWorkedExample);
    EXPECT_EQ(ReadBytes(two), kWorkedExample);
    EXPECT_NE(ReadBytes(one).find("bird\n---\nsang\n"), std::string::npos) << ReadBytes(one);

    // one.dat is a file of its own now; the other two are still one file.
    const std::string learned = ReadBytes(one);
    run = RunCli({"--memory", one, kLearn}, Stdin("A bird sang"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadBytes(one), learned);
    run = RunCli(dir.MemoryArg() + QStringList{kLearn}, Stdin("An owl hooted"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, note(dir.Memory(), 1));
    EXPECT_EQ(ReadBytes(two), kWorkedExample);
}

// Learning on several threads saves the memory file that one thread saves, byte for byte:
// on a large text and a small one, from a file and from standard input, into no memory and on
// top of one.
TEST(Cli, LearnOnAnyNumberOfThreadsSavesTheSameMemory) {
    // Genesis again and again, each copy with other words: 1.2 MB, many pieces.
    std::string large;
    for (char letter = 'a'; letter < 'a' + 30; ++letter) {
        std::string copy = Genesis();
        std::replace(copy.begin(), copy.end(), 'e', static_cast<char>('a' + (letter - 'a') % 26));
        large += copy;
    }
    for (const bool onTop : {false, true}) {
        SCOPED_TRACE(onTop);
        std::string expected;
        for (const QStringList& jobs :
             {QStringList{"-j", "1"}, QStringList{"-j", "4"}, QStringList{"--jobs", "3"},
              QStringList{"--jobs=16"}, QStringList{}}) {
            SCOPED_TRACE(jobs.join(' ').toStdString());
            CMemoryDir dir;
            if (onTop)
                dir.File(QStringLiteral("parrotix.dat"), kWorkedExample);
            const QString file = dir.File("large.txt", large);
            const QString small = dir.File("small.txt", "The end. Of it, all");
            const CliRun run = RunCli(dir.MemoryArg() + QStringList{kLearn} + jobs +
                                          QStringList{file, "-", small, file},
                                      Stdin(large));
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.err, "");
            const std::string memory = ReadBytes(dir.Memory());
            if (expected.empty())
                expected = memory;
            EXPECT_EQ(memory, expected);
        }
    }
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

struct HelpCase {
    QStringList arguments;
    std::string usage; // the first line
    std::vector<std::string> listed;
    std::vector<std::string> notListed;
};

const std::vector<std::string> kAllCommandOptions = {"--paragraph", "--seed", "--count"};

// Exit code 1 is generate's alone.
const std::string kAllExitCodes = "\nExit codes: 0 done, 1 nothing learned to generate from (or "
                                  "none that fits),\n2 wrong usage, 3 a file that cannot be read "
                                  "or written.\n";
const std::string kExitCodesButNoData =
    "\nExit codes: 0 done, 2 wrong usage, 3 a file that cannot be read or written.\n";

std::vector<std::string> With(std::vector<std::string> texts, const std::string& text) {
    texts.push_back(text);
    return texts;
}

// The program's help lists the commands; a command's help lists only that command's options.
TEST(Cli, HelpTexts) {
    const std::string programUsage = "Usage: parrotix-cli [--memory PATH] COMMAND [ARGUMENTS ...]";
    const std::vector<std::string> commands = {"\n  learn [OPTIONS] [FILE ...] ",
                                               "\n  generate ",
                                               "\n  stats ",
                                               "\n  help [COMMAND] ",
                                               "--memory PATH",
                                               "--version"};
    const std::string generateUsage = "Usage: parrotix-cli [--memory PATH] generate [OPTIONS]";
    const std::string learnUsage = "Usage: parrotix-cli [--memory PATH] learn [OPTIONS] [FILE ...]";
    const std::string statsUsage = "Usage: parrotix-cli [--memory PATH] stats [OPTIONS]";
    const std::vector<std::string> generateListed = With(kAllCommandOptions, kAllExitCodes);
    const std::vector<std::string> learnListed = {"--lock-timeout S", "-j, --jobs N", "--help",
                                                  kExitCodesButNoData};
    const std::vector<std::string> learnNotListed = With(kAllCommandOptions, kAllExitCodes);
    const std::vector<HelpCase> cases = {
        {{"--help"}, programUsage, With(commands, kAllExitCodes), kAllCommandOptions},
        {{"-h"}, programUsage, With(commands, kAllExitCodes), kAllCommandOptions},
        {{"help"}, programUsage, With(commands, kAllExitCodes), kAllCommandOptions},
        {{"help", "generate"},
         generateUsage,
         With(generateListed, "--memory PATH  "),
         {"learn [OPTIONS]"}},
        {{"generate", "--help"}, generateUsage, generateListed, {"learn [OPTIONS]"}},
        {{"generate", "--seed", "x", "-h"}, generateUsage, generateListed, {"learn [OPTIONS]"}},
        {{"help", "learn"}, learnUsage, learnListed, learnNotListed},
        {{"learn", "--help"}, learnUsage, learnListed, learnNotListed},
        {{"stats", "--help"},
         statsUsage,
         {"--json", "--memory PATH", "--help", kExitCodesButNoData},
         With(kAllCommandOptions, kAllExitCodes)},
        {{"help", "help"},
         "Usage: parrotix-cli help [COMMAND]",
         {"--help", kExitCodesButNoData},
         With(kAllCommandOptions, kAllExitCodes)},
    };
    for (const HelpCase& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const CliRun run = RunCli(c.arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.substr(0, run.out.find('\n')), c.usage);
        for (const std::string& text : c.listed)
            EXPECT_NE(run.out.find(text), std::string::npos) << text;
        for (const std::string& text : c.notListed)
            EXPECT_EQ(run.out.find(text), std::string::npos) << text;
        // Qt's own options do nothing for this program. Its texts name " Qt" after a space; the
        // default memory path shown lies in a temporary folder whose random name may hold "Qt".
        EXPECT_EQ(run.out.find("--help-all"), std::string::npos);
        EXPECT_EQ(run.out.find(" Qt"), std::string::npos);
    }
}

// Each option a command's help lists is one the command takes: given a value where the help
// names one, it is never refused as wrong usage.
TEST(Cli, EveryListedOptionIsTaken) {
    CMemoryDir dir;
    dir.File(QStringLiteral("parrotix.dat"), kWorkedExample);
    const QString other = dir.File(QStringLiteral("other.dat"), kWorkedExample);
    // Values that let each one do its work: the memory file again, a bound every statement
    // of the worked example meets, a word it learned.
    const std::map<std::string, QString> values = {
        {"--memory", dir.Memory()}, {"--max-chars", "1000"}, {"--start", "the"}};
    for (const char* command : {"learn", "generate", "stats", "merge", "clear"}) {
        const CliRun help = RunCli({"help", command});
        ASSERT_EQ(help.exitCode, 0);
        std::istringstream lines(help.out.substr(help.out.find("Options:")));
        std::string line;
        int options = 0;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string first, second;
            words >> first >> second;
            // "-j, --jobs N": the long name stands for both.
            if (first.size() == 3 && first[0] == '-' && first.back() == ',') {
                first = second;
                words >> second;
            }
            if (first.rfind("--", 0) != 0 || first == "--help")
                continue;
            QStringList arguments = dir.MemoryArg() + QStringList{command, first.c_str()};
            const bool takesValue =
                !second.empty() && std::all_of(second.begin(), second.end(), [](char c) {
                    return std::isupper(static_cast<unsigned char>(c)) != 0;
                });
            if (takesValue)
                arguments.append(values.contains(first) ? values.at(first) : QStringLiteral("1"));
            if (std::string(command) == "learn")
                arguments.append(dir.File(QStringLiteral("in.txt"), "Words to learn"));
            if (std::string(command) == "merge")
                arguments.append(other);
            const CliRun run = RunCli(arguments);
            EXPECT_EQ(run.exitCode, 0) << command << ' ' << first << ": " << run.err;
            ++options;
        }
        if (std::string(command) == "generate") {
            EXPECT_EQ(options, 8);
        }
    }
}

TEST(Cli, VersionIsPrinted) {
    for (const char* option : {"--version", "-v"}) {
        const CliRun run = RunCli({option});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, "parrotix-cli 1.0.0.1\n");
    }
}

} // namespace
} // namespace parrotix::test
