// What people who make text from Markov chains in scripts rely on: statements that fit, a
// chosen start word, memories combined, a memory cleared, hard-wrapped text learned across
// its line ends.
#include "cli_runner.h"
#include "files.h"
#include "fixtures.h"
#include "lock_holder.h"
#include "merge.h"
#include "tables.h"

#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace parrotix::test {
namespace {

// The lines generate printed, each without its newline and the two spaces after its mark.
std::vector<std::string> Printed(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // The two spaces between sentences of a paragraph stay; those at the end of the line go. A
        // failed check does not stop the loop: for a line shorter than two characters size() - 2
        // wraps to a huge count, and substr then keeps the whole line.
        EXPECT_TRUE(line.ends_with("  ")) << line;
        lines.push_back(line.substr(0, line.size() - 2));
    }
    return lines;
}

// The memory is learned by the program itself, anew before each test, since GoogleTest builds a
// fresh fixture per test. If that learn fails, the fatal assertion in SetUp keeps the test body
// from running.
class GenesisMemory : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RunCli(dir.MemoryArg() + QStringList{"learn", dir.File("genesis.txt", Genesis())})
                      .exitCode,
                  0);
    }
    // Leaves the exit code to the caller, so that tests of refusals can use it as well.
    CliRun Generate(const QStringList& options) const {
        return RunCli(dir.MemoryArg() + QStringList{"generate"} + options);
    }
    CMemoryDir dir;
};

TEST_F(GenesisMemory, StatementsFitTheBoundsAndTheSeedDecidesThem) {
    // A minimum of 0 or a maximum of SIZE_MAX leaves that side open. A paragraph has at least five
    // sentences and fits 400 characters less readily, so its case allows 1000 tries in place of
    // the default 100.
    const struct {
        QStringList options;
        std::size_t min;
        std::size_t max;
    } cases[] = {
        {{"--max-chars", "40"}, 0, 40},
        {{"--min-chars", "80"}, 80, SIZE_MAX},
        {{"--min-chars", "30", "--max-chars", "50"}, 30, 50},
        {{"-p", "--max-chars", "400", "--tries", "1000"}, 0, 400},
    };
    for (const auto& c : cases) {
        for (int seed = 1; seed <= 20; ++seed) {
            const QStringList options =
                c.options + QStringList{"-n", "5", "-s", QString::number(seed)};
            SCOPED_TRACE(options.join(' ').toStdString());
            const CliRun run = Generate(options);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const std::vector<std::string> lines = Printed(run.out);
            // Without this count an empty output would pass, as the loop over the lines would
            // check nothing.
            EXPECT_EQ(lines.size(), 5u);
            for (const std::string& line : lines) {
                // The length compared includes the closing mark but not the two spaces after it:
                // "Yes.  " counts as 4.
                EXPECT_GE(line.size(), c.min) << line;
                EXPECT_LE(line.size(), c.max) << line;
            }
            // A second process with the same seed must print the same bytes, redraws for texts
            // that did not fit included.
            EXPECT_EQ(Generate(options).out, run.out);
        }
    }
    // The first draw that fits is the first statement drawn when it fits anyway.
    EXPECT_EQ(Generate({"-s", "7", "--max-chars", "100000"}).out, Generate({"-s", "7"}).out);
}

TEST_F(GenesisMemory, WhenNoneFitsItSaysSoAndPrintsNothingForIt) {
    // A maximum alone, a minimum alone and both together have their own wording and advice. The
    // paragraph case cannot succeed with any seed: five sentences of one letter and a mark, with
    // two spaces between them, already take 5 * 2 + 4 * 2 = 18 characters, and the maximum is 4.
    const struct {
        QStringList options;
        const char* message;
    } cases[] = {
        {{"--max-chars", "2"},
         "parrotix-cli: no statement of at most 2 characters in 100 tries (try a larger "
         "--max-chars or --tries)\n"},
        {{"--min-chars", "100000", "--tries", "5"},
         "parrotix-cli: no statement of at least 100000 characters in 5 tries (try a smaller "
         "--min-chars or a larger --tries)\n"},
        {{"-p", "--min-chars", "3", "--max-chars", "4"},
         "parrotix-cli: no paragraph of 3 to 4 characters in 100 tries (try wider bounds or a "
         "larger --tries)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        const CliRun run = Generate(c.options + QStringList{"-s", "1"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(GenesisMemory, StatementsBeginWithTheStartWordAsLearned) {
    const struct {
        const char* word;
        const char* begins;
    } cases[] = {
        {"god", "God"}, // a first word, in another case
        {"GOD", "God"},
        {"firmament", "Firmament"}, // a middle word that never began a sentence
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        // With ten statements asked for, the start word has to open every one of them, not just
        // the first.
        const CliRun run = Generate({"--start", c.word, "-n", "10", "-s", "3"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<std::string> lines = Printed(run.out);
        ASSERT_EQ(lines.size(), 10u);
        // The space after the word makes it match whole and requires a second word: "God." or
        // "Godly" would fail.
        for (const std::string& line : lines)
            EXPECT_TRUE(line.starts_with(std::string(c.begins) + ' ')) << line;
    }
    const CliRun unknown = Generate({"--start", "Zebra"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.err, "parrotix-cli: 'Zebra' was never learned\n");
    EXPECT_EQ(unknown.out, "");
}

TEST(Merge, GivesWhatTheCoresMergeGivesAndRefusesWhatIsNoMemory) {
    CMemoryDir dir;
    // b shares The and cat with a, repeats cat's follower sat and brings new words and followers,
    // so the merge meets known and new entries alike. c has a middle-word section alone, which
    // still reads as a memory.
    const std::string a = "FIRSTWORDS\nThe\n---\ncat\n---\nMIDWORDS\ncat\n---\nsat\n---\n"
                          "LASTWORDS\nsat\n---\n---\n";
    const std::string b =
        "FIRSTWORDS\nA\n---\nbird\n---\nThe\n---\ndog\n---\nMIDWORDS\n"
        "cat\n---\nran\nsat\n---\nbird\n---\nsang\n---\nLASTWORDS\nsang\n---\n---\n";
    const std::string c = "MIDWORDS\nfish\n---\nswam\n---\n";
    dir.File(QStringLiteral("parrotix.dat"), a);
    const QString bFile = dir.File(QStringLiteral("b.dat"), b);
    const QString cFile = dir.File(QStringLiteral("c.dat"), c);

    Tables want, fromB, fromC;
    ASSERT_EQ(ReadFromString(a, want), MemoryReadResult::Loaded);
    ASSERT_EQ(ReadFromString(b, fromB), MemoryReadResult::Loaded);
    ASSERT_EQ(ReadFromString(c, fromC), MemoryReadResult::Loaded);
    // Merged in the order in which the command below names the files, because the results are
    // compared byte for byte and another order could arrange the entries differently.
    MergeTables(fromB.first, fromB.mid, fromB.last, want.first, want.mid, want.last);
    MergeTables(fromC.first, fromC.mid, fromC.last, want.first, want.mid, want.last);
    std::string wantFile;
    ASSERT_TRUE(WriteToString(want, wantFile));

    // Each refusal leaves the memory byte for byte.
    const QString notMemory = dir.File(QStringLiteral("notes.txt"), "Dear diary\n");
    // In the first list a good file comes before the bad one, so a program that merged b before
    // looking at notes.txt would leave a changed memory. The second list names a file that does
    // not exist.
    for (const QStringList& files :
         {QStringList{bFile, notMemory}, QStringList{dir.Dir() + QStringLiteral("/none.dat")}}) {
        const CliRun refused = RunCli(dir.MemoryArg() + QStringList{"merge"} + files);
        EXPECT_EQ(refused.exitCode, 3);
        EXPECT_NE(refused.err, "");
        EXPECT_EQ(ReadBytes(dir.Memory()), a);
    }

    const CliRun run = RunCli(dir.MemoryArg() + QStringList{"merge", bFile, cFile});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadBytes(dir.Memory()), wantFile);
    // A file merged from is only read.
    EXPECT_EQ(ReadBytes(bFile), b);
}

TEST(Clear, KeepsTheOldMemoryAndLosesNoLearnMadeAtTheSameTime) {
    CMemoryDir dir;
    dir.File(QStringLiteral("parrotix.dat"), kWorkedExample);
    const QString kept = dir.Memory() + QStringLiteral(".bak");
    {
        // Both wait behind another program's lock, then run one after the other.
        CLockHolder holder(dir.Memory());
        QProcess clear, learn;
        StartCli(clear, dir.MemoryArg() + QStringList{"clear"});
        StartCli(learn,
                 dir.MemoryArg() + QStringList{"learn", dir.File("bird.txt", "A bird sang")});
        ASSERT_TRUE(clear.waitForStarted() && learn.waitForStarted());
        // Gives both programs time to reach the lock. Which of them gets it first after the kill
        // is left open, so both orders are accepted below.
        QThread::msleep(300);
        holder.Kill();
        ASSERT_TRUE(clear.waitForFinished(60000) && learn.waitForFinished(60000));
        EXPECT_EQ(clear.exitCode(), 0);
        EXPECT_EQ(learn.exitCode(), 0);
        EXPECT_EQ(clear.readAllStandardError().toStdString(),
                  "parrotix-cli: the memory as it was is kept as " + kept.toStdString() + "\n");
    }
    const std::string memory = ReadBytes(dir.Memory());
    const std::string old = ReadBytes(kept);
    const CliRun stats = RunCli(dir.MemoryArg() + QStringList{"stats"});
    // The kept copy tells the order: it holds bird only if learn finished before clear took the
    // memory. Then cat and bird are both in the copy and the memory is empty. Otherwise the copy
    // is the old memory exactly and the new one holds bird without cat. A learn that got lost
    // would leave bird in neither file and fail in the second branch.
    if (old.find("bird") != std::string::npos) {
        SCOPED_TRACE("learn, then clear");
        EXPECT_NE(old.find("cat"), std::string::npos) << old;
        EXPECT_EQ(stats.out, "first words: 0\nmiddle words: 0\nlast words: 0\nfollowers: 0\n");
    } else {
        SCOPED_TRACE("clear, then learn");
        EXPECT_EQ(old, kWorkedExample);
        EXPECT_NE(memory.find("bird"), std::string::npos) << memory;
        EXPECT_EQ(memory.find("cat"), std::string::npos) << memory;
    }
}

// Learned with --join-lines, whole or in pieces (a stream), a wrapped text gives the memory of
// the same text unwrapped; without it, the line ends still cut.
TEST(JoinLines, AWrappedTextLearnsAsItsParagraphsUnwrapped) {
    CMemoryDir dir;
    // Holds the three line ends, \n, \r\n and a lone \r, and a blank line between paragraphs. Each
    // line end inside a paragraph counts as one space, so "without\r  form" matches "without
    // form" with three spaces, while the blank line stays a break.
    const std::string wrapped = "In the beginning God created\nthe heaven and the earth.\r\n"
                                "And the earth was without\r  form, and void.\n\n"
                                "And God said\nLet there be light\n";
    const std::string unwrapped = "In the beginning God created the heaven and the earth. "
                                  "And the earth was without   form, and void.\n\n"
                                  "And God said Let there be light\n";
    const QString text = dir.File(QStringLiteral("wrapped.txt"), wrapped);
    const QString memory = dir.Dir() + QStringLiteral("/unwrapped.dat");
    ASSERT_EQ(RunCli({"--memory", memory, "learn", dir.File("unwrapped.txt", unwrapped)}).exitCode,
              0);
    const std::string expected = ReadBytes(memory);
    const struct {
        const char* name;
        QStringList arguments;
        std::string input;
    } ways[] = {
        {"file", {"learn", "--join-lines", text}, {}},
        {"standard input", {"learn", "--join-lines", "-"}, wrapped},
        {"verbose", {"learn", "--join-lines", "--verbose", text}, {}},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // Learning adds to a memory that exists, so each way has to start without one.
        QFile::remove(dir.Memory());
        const CliRun run = RunCli(dir.MemoryArg() + way.arguments, Stdin(way.input));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ReadBytes(dir.Memory()), expected);
    }
    QFile::remove(dir.Memory());
    ASSERT_EQ(RunCli(dir.MemoryArg() + QStringList{"learn", text}).exitCode, 0);
    // Shows that the option made the difference: without it "created" ends a sentence and "the"
    // begins one, which the unwrapped text does not have.
    EXPECT_NE(ReadBytes(dir.Memory()), expected);
}

} // namespace
} // namespace parrotix::test
