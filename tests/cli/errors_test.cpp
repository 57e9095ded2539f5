// Every way a run can fail: its exit code, its message, and the memory file left as it was.
#include "cli_runner.h"
#include "file_changes.h"
#include "files.h"
#include "fixtures.h"
#include "parallel/parallel_learner.h"
#include "platform.h"
#include "word_table.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sys/stat.h>

namespace parrotix::test {
namespace {

using Arguments = std::function<QStringList(const CMemoryDir&)>;
using Mentions = std::function<std::vector<std::string>(const CMemoryDir&)>;

// One row of the tables below. The arguments and the expected message are functions because the
// folder's path exists only once the test body has made its CMemoryDir. The tables use designated
// initializers, which C++ accepts only in the order the fields are declared here, so moving a
// field means reordering the rows that name it.
struct ErrorCase {
    std::string name;
    Arguments arguments;
    int exitCode;
    // Parts of the message on standard error: the file and the reason.
    Mentions mentions = [](const CMemoryDir&) { return std::vector<std::string>{}; };
    // The test writes these bytes before the run and expects the same bytes after it. Cases that
    // put something else at the memory path, or need it free, must set nullopt.
    std::optional<std::string> memory = kWorkedExample; // nullopt: no memory file
    // Reaches the program as standard input, so it matters to a learn that names "-" or no file at
    // all.
    std::string input = {};
    // Runs in the shell that then becomes the program, so limits, ignored signals and exported
    // variables set here carry over into it.
    QString shellPrologue = {};
    QString stdoutFile = {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ErrorCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

// Names become part of the test's name, so they may hold only ASCII letters, digits and
// underscores and must differ within one instantiated suite. The same name in two suites, such as
// Directory under Input and Memory, is fine because the suite's prefix sets them apart.
std::string CaseName(const testing::TestParamInfo<ErrorCase>& p) {
    return p.param.name;
}

// The list is captured by value, since the temporary passed in is gone when the test calls the
// function. WithMemory({"stats"}) gives --memory, the folder's parrotix.dat, then stats; an empty
// list leaves a command line without a command.
Arguments WithMemory(const QStringList& rest) {
    return [rest](const CMemoryDir& d) { return d.MemoryArg() + rest; };
}

// For messages that don't depend on the test's folder. Each part is searched for separately, so
// neither their order nor the words between them matter.
Mentions Saying(std::vector<std::string> parts) {
    return [parts](const CMemoryDir&) { return parts; };
}

// The memory file's path and the given reason.
Mentions NamingMemory(std::string reason) {
    // Looks for the full path and not just the file name, so a message that named the file without
    // its folder would fail.
    return [reason](const CMemoryDir& d) {
        return std::vector<std::string>{d.Memory().toStdString(), reason};
    };
}

// The link is made when the test asks for the arguments, and it points at itself, so opening it
// fails with "Too many levels of symbolic links". Cases using this must set memory to nullopt: a
// file already at that path would keep the link from being made.
Arguments WithLoopAsMemory(const QStringList& rest) {
    return [rest](const CMemoryDir& d) {
        QFile::link(d.Memory(), d.Memory());
        return d.MemoryArg() + rest;
    };
}

// Lets a case put something at the lock's path, which is the memory path with ".lock" added,
// before the program starts. The command learns from standard input, so the case should give some
// input too.
Arguments WithLockPathMadeBy(std::function<void(const QString& lock)> make) {
    return [make](const CMemoryDir& d) {
        make(d.Memory() + QStringLiteral(".lock"));
        return d.MemoryArg() + QStringList{"learn", "-"};
    };
}

// Only builds the path and creates nothing, so it can be called for the arguments and again for
// the expected message.
QString Missing(const CMemoryDir& d) {
    return d.Dir() + QStringLiteral("/none.txt");
}

// Creates the folder as a side effect, so it belongs in a case's arguments, which run before the
// first listing.
QString SubDir(const CMemoryDir& d) {
    QDir(d.Dir()).mkdir(QStringLiteral("sub"));
    return d.Dir() + QStringLiteral("/sub");
}

// A readable text with words to learn. In a case that must fail for another reason it rules out
// the input as the cause, and if it were learned and saved all the same, the memory would no
// longer match.
QString GoodText(const CMemoryDir& d) {
    return d.File(QStringLiteral("good.txt"), "A whole new text to learn");
}

// A write beyond the file size limit normally kills the process with SIGXFSZ. A signal ignored in
// the shell stays ignored after exec, so the write fails with "File too large" instead and the
// program can report it. Bash counts ulimit -f in units of 1024 bytes: "ulimit -f 4" allows 4096
// bytes and "ulimit -f 1" allows 1024.
const QString kSigXfszIgnored = QStringLiteral("trap '' XFSZ; ");
// Holds the heading a memory file begins with, but on the second line and with more text after it,
// so merely finding the word somewhere must not be enough to accept the file.
const std::string kForeign = "Dear diary,\nFIRSTWORDS of today\n";

// Holds no state of its own. The suites instantiated below all run the one test body that follows,
// so a check added there applies to each of their cases.
class ErrorCases : public testing::TestWithParam<ErrorCase> {};

// The order of the steps matters: the memory is written first, then the arguments are built, which
// may add files, links or folders, and only then is the folder listed and the program run.
TEST_P(ErrorCases, ExitWithTheirCodeAndLeaveTheMemoryAsItWas) {
    const ErrorCase& c = GetParam();
    CMemoryDir dir;
    if (c.memory)
        dir.File(QStringLiteral("parrotix.dat"), *c.memory);
    // Called exactly once, because building the arguments can change the folder.
    const QStringList arguments = c.arguments(dir);
    // Taken after the arguments have made their files, so that the comparison at the end shows
    // only what the run itself added or removed, such as a lock or a half-written file left
    // behind.
    const QStringList before = Listing(dir.Dir());

    const CliRun run =
        RunCli(arguments,
               {.input = c.input, .stdoutFile = c.stdoutFile, .shellPrologue = c.shellPrologue});
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // A failed run must print nothing on standard output, so a script reading it never takes a
    // partial result for a good one. Where a case sends the output to a file, nothing is captured
    // to look at here.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
    // The mentions are worked out before the closing listing, so these functions must not add
    // files to the folder.
    for (const std::string& part : c.mentions(dir))
        EXPECT_NE(run.err.find(part), std::string::npos) << "'" << part << "' not in: " << run.err;
    // With no memory file at the start there are no bytes to compare; that the run did not create
    // one is left to the listing below.
    if (c.memory) {
        EXPECT_EQ(ReadBytes(dir.Memory()), *c.memory);
    }
    // Compares names only. Changed contents are caught for the memory file alone, by the check
    // above.
    EXPECT_EQ(Listing(dir.Dir()), before);
}

// Wrong usage: nothing is read or written.
INSTANTIATE_TEST_SUITE_P(
    Usage, ErrorCases,
    testing::Values(ErrorCase{.name = "NoCommand", .arguments = WithMemory({}), .exitCode = 2},
                    ErrorCase{.name = "UnknownCommand",
                              .arguments = WithMemory({"teach"}),
                              .exitCode = 2,
                              .mentions = Saying({"teach"})},
                    ErrorCase{.name = "UnknownOption",
                              .arguments = WithMemory({"--loud", "stats"}),
                              .exitCode = 2,
                              .mentions = Saying({"loud"})},
                    ErrorCase{
                        .name = "MemoryWithoutPath",
                        .arguments = [](const CMemoryDir&) { return QStringList{"--memory"}; },
                        .exitCode = 2,
                        .mentions = Saying({"memory"})},
                    ErrorCase{.name = "EmptyMemoryPath",
                              .arguments =
                                  [](const CMemoryDir&) {
                                      return QStringList{"--memory", "", "stats"};
                                  },
                              .exitCode = 2},
                    ErrorCase{.name = "QtsHelpAll",
                              .arguments = WithMemory({"--help-all"}),
                              .exitCode = 2,
                              .mentions = Saying({"help-all"})},
                    ErrorCase{.name = "HelpOnAnUnknownCommand",
                              .arguments = WithMemory({"help", "teach"}),
                              .exitCode = 2,
                              .mentions = Saying({"teach"})},
                    ErrorCase{.name = "HelpOnTwoCommands",
                              .arguments = WithMemory({"help", "learn", "stats"}),
                              .exitCode = 2,
                              .mentions = Saying({"stats"})},
                    ErrorCase{.name = "OptionOfAnotherCommand",
                              .arguments = WithMemory({"learn", "--paragraph"}),
                              .exitCode = 2,
                              .mentions = Saying({"paragraph"})},
                    ErrorCase{.name = "StatsWithAnArgument",
                              .arguments = WithMemory({"stats", "now"}),
                              .exitCode = 2,
                              .mentions = Saying({"now"})},
                    ErrorCase{.name = "GenerateWithAnArgument",
                              .arguments = WithMemory({"generate", "now"}),
                              .exitCode = 2,
                              .mentions = Saying({"now"})},
                    ErrorCase{.name = "LockTimeoutWithoutValue",
                              .arguments = WithMemory({"learn", "--lock-timeout"}),
                              .exitCode = 2,
                              .mentions = Saying({"lock-timeout"})},
                    ErrorCase{.name = "LockTimeoutOfAnotherCommand",
                              .arguments = WithMemory({"stats", "--lock-timeout", "1"}),
                              .exitCode = 2,
                              .mentions = Saying({"lock-timeout"})},
                    ErrorCase{.name = "JobsWithoutValue",
                              .arguments = WithMemory({"learn", "-j"}),
                              .exitCode = 2,
                              .mentions = Saying({"-j"})},
                    ErrorCase{.name = "SeedWithoutValue",
                              .arguments = WithMemory({"generate", "--seed"}),
                              .exitCode = 2,
                              .mentions = Saying({"seed"})},
                    // Taken for seven one-letter options before.
                    ErrorCase{.name = "FileNameAsOption",
                              .arguments = WithMemory({"learn", "-dash.txt"}),
                              .exitCode = 2,
                              .mentions = Saying({"unknown option '-dash.txt'; to learn a file "
                                                  "whose name begins with '-', put -- before "
                                                  "it"})},
                    ErrorCase{.name = "UnknownLetterAmongOthers",
                              .arguments = WithMemory({"generate", "-pz"}),
                              .exitCode = 2,
                              .mentions = Saying({"unknown option '-z' in '-pz'"})},
                    ErrorCase{.name = "ValueForASwitch",
                              .arguments = WithMemory({"generate", "--paragraph=2"}),
                              .exitCode = 2,
                              .mentions = Saying({"option '--paragraph' takes no value"})},
                    ErrorCase{.name = "CountOutOfRange",
                              .arguments = WithMemory({"generate", "-n", "99999999999"}),
                              .exitCode = 2,
                              .mentions = Saying({"--count must be from 1 to 4294967295"})},
                    ErrorCase{.name = "JobsOutOfRange",
                              .arguments = WithMemory({"learn", "-j", "0"}),
                              .exitCode = 2,
                              .mentions = Saying({"--jobs must be from 1 to 1024"})},
                    ErrorCase{.name = "OptionsEndAtTheCommandBeforeIt",
                              .arguments = WithMemory({"--count", "2", "generate"}),
                              .exitCode = 2,
                              .mentions = Saying({"unknown option '--count'"})},
                    ErrorCase{.name = "EmptyMemoryPathAfterTheCommand",
                              .arguments = WithMemory({"stats", "--memory="}),
                              .exitCode = 2,
                              .mentions = Saying({"--memory"})}),
    CaseName);

// 4294967296 is one more than the largest seed, and the longest number does not fit 64 bits
// either. The sign, the leading space and "1e3" are forms that lenient C number parsing would
// accept, wrap around or read only in part; here the whole argument has to be plain digits.
const char* const kBadSeeds[] = {"abc", "-1", "+1", " 1", "4294967296", "99999999999999999999",
                                 "",    "1e3"};
// A count runs from 1 to 4294967295, so 0 lies just below the range and 4294967296 just above it.
// "1.5" must be refused and not cut to 1.
const char* const kBadCounts[] = {"0", "-2", "1.5", "x", "", "4294967296"};
// "1,5" must neither stop being read at the comma nor be taken as a decimal number by locale. An
// exponent and a missing leading digit are refused as well, and "99999999" is well formed but too
// large.
const char* const kBadLockTimeouts[] = {"-1", "x", "", "1e3", ".5", "1,5", "99999999"};
// Jobs run from 1 to 1024, which makes 0 and 1025 the nearest values outside. 4294967296 is 2 to
// the 32nd and would become 0 if it were cut to 32 bits.
const char* const kBadJobs[] = {"0", "-1", "x", "", "1.5", "1025", "4294967296"};

// Turns each value of the arrays above into a case of its own, so one wrongly accepted number
// fails by itself and does not hide the others.
std::vector<ErrorCase> BadNumbers() {
    std::vector<ErrorCase> cases;
    // The index goes into the name because a value such as "-1" or "1.5" could not be part of a
    // test name. It also keeps the names apart, so a value inserted in the middle of an array
    // renames the cases after it.
    auto add = [&](const char* command, const char* option, const char* value, std::size_t index) {
        // Skips the two leading dashes: "--lock-timeout" with index 3 gives "lock-timeout3", and
        // removing the inner dash leaves "locktimeout3".
        std::string name = std::string(option + 2) + std::to_string(index);
        std::erase(name, '-');
        // The value is passed as a separate argument, not joined to the option with "=". The
        // message must name the option with its dashes.
        cases.push_back({.name = name,
                         .arguments = WithMemory({command, option, value}),
                         .exitCode = 2,
                         .mentions = Saying({option})});
    };
    for (std::size_t i = 0; i < std::size(kBadSeeds); ++i)
        add("generate", "--seed", kBadSeeds[i], i);
    for (std::size_t i = 0; i < std::size(kBadCounts); ++i)
        add("generate", "--count", kBadCounts[i], i);
    for (std::size_t i = 0; i < std::size(kBadLockTimeouts); ++i)
        add("learn", "--lock-timeout", kBadLockTimeouts[i], i);
    for (std::size_t i = 0; i < std::size(kBadJobs); ++i)
        add("learn", "--jobs", kBadJobs[i], i);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(BadNumbers, ErrorCases, testing::ValuesIn(BadNumbers()), CaseName);

// Inputs that cannot be read: every one is read before anything is learned or saved.
INSTANTIATE_TEST_SUITE_P(
    Input, ErrorCases,
    testing::Values(
        ErrorCase{.name = "Missing",
                  .arguments =
                      [](const CMemoryDir& d) {
                          return d.MemoryArg() + QStringList{"learn", Missing(d)};
                      },
                  .exitCode = 3,
                  .mentions =
                      [](const CMemoryDir& d) {
                          // Both the path and the system's reason must appear, so the user learns
                          // which of several files failed and why.
                          return std::vector<std::string>{Missing(d).toStdString(),
                                                          "No such file or directory"};
                      }},
        ErrorCase{.name = "Directory",
                  .arguments =
                      [](const CMemoryDir& d) {
                          return d.MemoryArg() + QStringList{"learn", SubDir(d)};
                      },
                  .exitCode = 3,
                  .mentions = Saying({"sub", "Not a regular file"})},
        ErrorCase{.name = "DevZero",
                  .arguments = WithMemory({"learn", "/dev/zero"}),
                  .exitCode = 3,
                  .mentions = Saying({"/dev/zero", "Not a regular file"})},
        // A regular file whose first read fails with an I/O error.
        ErrorCase{.name = "ReadFails",
                  .arguments = WithMemory({"learn", "/proc/self/mem"}),
                  .exitCode = 3,
                  .mentions = Saying({"/proc/self/mem", "read error"})},
        ErrorCase{.name = "LastOfSeveral",
                  .arguments =
                      [](const CMemoryDir& d) {
                          // Two good inputs come before the missing one. Had the program saved
                          // after each input, the memory would differ from the worked example by
                          // the time it met the last.
                          return d.MemoryArg() + QStringList{"learn", GoodText(d), "-", Missing(d)};
                      },
                  .exitCode = 3,
                  .mentions = Saying({"none.txt"}),
                  .input = "Standard input is fine too"},
        ErrorCase{.name = "LastOfSeveralIntoNoMemory",
                  .arguments =
                      [](const CMemoryDir& d) {
                          // There is no memory file at the start, so the closing listing shows
                          // whether the good first text led the program to create one.
                          return d.MemoryArg() + QStringList{"learn", GoodText(d), SubDir(d)};
                      },
                  .exitCode = 3,
                  .mentions = Saying({"sub", "Not a regular file"}),
                  .memory = std::nullopt}),
    CaseName);

// A text file that another program changes while it is learned: the library preloaded
// changes the last file named, after the first read of it. Each size and number of jobs takes
// one of the two ways a file is read: whole and learned where it was read to, or in pieces.
struct ChangedInput {
    // Only the first half of the test's name; the name of the change is added to it, so it need
    // not be unique per change but must be unique in this table.
    const char* name;
    // When nullopt, no -j is passed at all, so the program's own choice is tested and not a number
    // equal to it.
    std::optional<unsigned> jobs; // nullopt: the default
    std::size_t bytes;
    // What HeldWhole must answer for this size and number of jobs. It guards the table: if the
    // learner's limits move, the case fails loudly and does not quietly test the other way of
    // reading.
    std::optional<bool> heldWhole; // nullopt: as the default jobs decide, on this machine
    bool afterAnother;             // a whole text learned first
};

// Of type std::size_t, so that products such as 34 * kMiB, which is 35651584, are computed in that
// type too.
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Six rows with four kinds of change each make 24 tests. The row without an expectation depends on
// the machine: its 3 MiB may be held whole or read in pieces, according to the default number of
// jobs.
const ChangedInput kChangedInputs[] = {
    {"OneJob", 1, 64 << 10, false, false},
    {"DefaultJobs", std::nullopt, 64 << 10, false, false},
    {"DefaultJobsHeldWholeIfMore", std::nullopt, 3 * kMiB, std::nullopt, false},
    {"HeldWhole", 4, 3 * kMiB, true, false},
    // Beyond what two threads hold whole: in pieces, on both of them.
    {"LargeOnTwoJobs", 2, 34 * kMiB, false, false},
    {"SecondFile", 4, 3 * kMiB, true, true},
};

// Repeats Genesis until there is enough and cuts the rest, possibly inside a word. With a source
// of 40000 bytes and 65536 asked for, two copies make 80000, cut to 65536. The overshoot is always
// less than one copy, so the reserved space suffices. An empty source would loop forever.
std::string TextOfSize(std::size_t bytes) {
    const std::string genesis = Genesis();
    std::string text;
    text.reserve(bytes + genesis.size());
    while (text.size() < bytes)
        text += genesis;
    text.resize(bytes);
    return text;
}

// Asks the learner itself, so its limits are not repeated here. No text is handed to it. The
// tables are declared before the learner so that they outlive it.
bool HeldWhole(std::size_t bytes, unsigned jobs) {
    CWordTable first, mid, last;
    CParallelLearner learner(first, mid, last, {.jobs = jobs});
    return learner.ExpectBytes(bytes);
}

// Crosses each row with each kind of change. Only small values are captured here; the texts, up to
// 34 MiB, are built when a test asks for its arguments, so they are not all in memory at once.
std::vector<ErrorCase> ChangedWhileLearned() {
    std::vector<ErrorCase> cases;
    for (const ChangedInput& input : kChangedInputs)
        for (const FileChange change : {FileChange::CutShort, FileChange::RewrittenInPlace,
                                        FileChange::AppendedTo, FileChange::ReplacedByRename}) {
            const QString name = QStringLiteral("changed.txt");
            // The change's name serves twice: in the test's name and, through
            // PARROTIX_TEST_CHANGE, to tell the preloaded library what to do. The prologue also
            // turns off AddressSanitizer's link order check, which would stop a sanitized program
            // when another library is loaded first, and keeps options already set by putting them
            // in front with a colon.
            cases.push_back(
                {.name = std::string(input.name) + FileChangeName(change),
                 .arguments =
                     [input, name](const CMemoryDir& d) {
                         // Needed for the check below only; the default number does not go onto
                         // the command line.
                         const unsigned jobs = input.jobs.value_or(DefaultLearningJobs());
                         if (input.heldWhole) {
                             // An EXPECT and not an ASSERT, because ASSERT macros return without a
                             // value and cannot stand in a function that returns one. On a
                             // mismatch the run still goes ahead, but the test is failed.
                             EXPECT_EQ(HeldWhole(input.bytes, jobs), *input.heldWhole)
                                 << "no longer read the way this case is for";
                         }
                         QStringList arguments = d.MemoryArg() + QStringList{"learn"};
                         if (input.jobs)
                             arguments += {"-j", QString::number(*input.jobs)};
                         const std::string text = TextOfSize(input.bytes);
                         if (input.afterAnother)
                             arguments += d.File(QStringLiteral("first.txt"), text);
                         // The changed file must stay the last argument: the prologue finds it
                         // with "${@: -1}", the shell's last positional parameter. The space
                         // before -1 is needed, since "${@:-1}" would mean a default value.
                         return arguments + QStringList{d.File(name, text)};
                     },
                 .exitCode = 3,
                 .mentions =
                     [name](const CMemoryDir& d) {
                         // One string with the program's name, the full path and the line's end,
                         // so the message is checked as a whole line and must name the changed
                         // file, not the one learned before it.
                         return std::vector<std::string>{
                             "parrotix-cli: " + (d.Dir() + '/' + name).toStdString() +
                             ": read error: the file changed while it was learned\n"};
                     },
                 .shellPrologue = QStringLiteral("export LD_PRELOAD=%1 PARROTIX_TEST_CHANGE=%2 "
                                                 "PARROTIX_TEST_CHANGE_FILE=\"${@: -1}\" "
                                                 "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
                                                 "verify_asan_link_order=0\"")
                                      .arg(QStringLiteral(PARROTIX_CHANGE_ON_READ),
                                           QLatin1String(FileChangeName(change)))});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(ChangedWhileLearned, ErrorCases, testing::ValuesIn(ChangedWhileLearned()),
                         CaseName);

// A memory file that is not one, or cannot be read or written.
INSTANTIATE_TEST_SUITE_P(
    Memory, ErrorCases,
    testing::Values(
        ErrorCase{.name = "ForeignFileIsNotLearnedInto",
                  .arguments =
                      [](const CMemoryDir& d) {
                          return d.MemoryArg() + QStringList{"learn", GoodText(d)};
                      },
                  .exitCode = 3,
                  .mentions = NamingMemory("not a memory file"),
                  .memory = kForeign},
        ErrorCase{.name = "ForeignFileIsNotGeneratedFrom",
                  .arguments = WithMemory({"generate"}),
                  .exitCode = 3,
                  .mentions = NamingMemory("not a memory file"),
                  .memory = kForeign},
        ErrorCase{.name = "ForeignFileIsNotCounted",
                  .arguments = WithMemory({"stats"}),
                  .exitCode = 3,
                  .mentions = NamingMemory("not a memory file"),
                  .memory = kForeign},
        ErrorCase{.name = "Directory",
                  .arguments =
                      [](const CMemoryDir& d) {
                          return QStringList{"--memory", SubDir(d), "learn", GoodText(d)};
                      },
                  .exitCode = 3,
                  .mentions = Saying({"sub", "Not a regular file"})},
        ErrorCase{.name = "ReadFails",
                  .arguments =
                      [](const CMemoryDir&) {
                          // Linux shows /proc/self/mem as a regular file, so it passes a check of
                          // the file's type, but reading at its start fails because nothing is
                          // mapped at address 0. The failure therefore comes from the read and not
                          // from opening.
                          return QStringList{"--memory", "/proc/self/mem", "stats"};
                      },
                  .exitCode = 3,
                  .mentions = Saying({"/proc/self/mem", "error reading"})},
        // The lock beside it cannot be made where a file stands in for the folder.
        ErrorCase{.name = "FolderIsAFile",
                  .arguments =
                      [](const CMemoryDir& d) {
                          // The parrotix.dat written by the test is the file standing in for the
                          // folder. Comparing its bytes afterwards shows that the program did not
                          // replace it with a real folder.
                          return QStringList{"--memory", d.Memory() + "/inner.dat", "learn", "-"};
                      },
                  .exitCode = 3,
                  .mentions = Saying({"inner.dat"}),
                  .input = "The cat sat"},
        // A link that loops is left as it is, not replaced by a file.
        ErrorCase{.name = "SymlinkLoopIsNotLearnedInto",
                  .arguments = WithLoopAsMemory({"learn", "-"}),
                  .exitCode = 3,
                  .mentions = Saying({"parrotix.dat", "Too many levels of symbolic links"}),
                  .memory = std::nullopt,
                  .input = "The cat sat"},
        ErrorCase{.name = "SymlinkLoopIsNotGeneratedFrom",
                  .arguments = WithLoopAsMemory({"generate"}),
                  .exitCode = 3,
                  .mentions = NamingMemory("Too many levels of symbolic links"),
                  .memory = std::nullopt},
        ErrorCase{.name = "SymlinkLoopIsNotCounted",
                  .arguments = WithLoopAsMemory({"stats"}),
                  .exitCode = 3,
                  .mentions = NamingMemory("Too many levels of symbolic links"),
                  .memory = std::nullopt},
        // What stands at the lock's path cannot be a lock: no waiting, an error at once.
        ErrorCase{.name = "LockPathIsAFolder",
                  .arguments = WithLockPathMadeBy([](const QString& lock) { QDir().mkdir(lock); }),
                  .exitCode = 3,
                  .mentions = Saying({"parrotix.dat.lock", "cannot lock"}),
                  .input = "The cat sat"},
        ErrorCase{.name = "LockPathIsAFifo",
                  .arguments = WithLockPathMadeBy([](const QString& lock) {
                      // A plain open of a FIFO for reading or writing alone waits until someone
                      // opens the other end, and nobody does here, so a program that opened it
                      // without care would hang the test.
                      mkfifo(QFile::encodeName(lock).constData(), 0600);
                  }),
                  .exitCode = 3,
                  .mentions = Saying({"parrotix.dat.lock", "not a regular file"}),
                  .input = "The cat sat"},
        // No home to find the default memory file in: no folder made at the root either.
        ErrorCase{.name = "NoDataHomeToLearnInto",
                  .arguments =
                      [](const CMemoryDir&) {
                          // Leaves out --memory on purpose, since the default path is what is
                          // tested. The message has to point to --memory as the way out.
                          return QStringList{"learn", "-"};
                      },
                  .exitCode = 3,
                  .mentions = Saying({"neither XDG_DATA_HOME nor HOME is set", "--memory"}),
                  .input = "The cat sat",
                  .shellPrologue = QStringLiteral("unset XDG_DATA_HOME HOME")},
        ErrorCase{.name = "NoDataHomeToCount",
                  .arguments = [](const CMemoryDir&) { return QStringList{"stats"}; },
                  .exitCode = 3,
                  .mentions = Saying({"neither XDG_DATA_HOME nor HOME is set"}),
                  .shellPrologue = QStringLiteral("HOME= XDG_DATA_HOME=")},
        // The new memory is larger than the limit; the old one is not.
        ErrorCase{.name = "WriteBeyondFileSizeLimit",
                  .arguments = WithMemory({"learn", QString::fromStdString(GenesisPath())}),
                  .exitCode = 3,
                  .mentions = NamingMemory("File too large"),
                  .shellPrologue = kSigXfszIgnored + "ulimit -f 4"},
        // Small enough to be held in a write buffer until the very end of the save.
        ErrorCase{.name = "LastWriteBeyondFileSizeLimit",
                  .arguments = WithMemory({"learn"}),
                  .exitCode = 3,
                  .mentions = NamingMemory("File too large"),
                  .input = Genesis().substr(0, 3000),
                  .shellPrologue = kSigXfszIgnored + "ulimit -f 1"}),
    CaseName);

// Nothing learned to generate from, and the output that cannot be written.
const std::string kNoData =
    "parrotix-cli: No available data!! Learn a text first (parrotix-cli learn FILE).\n";

// Exit code 1 stands for having nothing to generate from, 3 for output that cannot be written. The
// no-data message is matched whole, up to its line end. First and last words without middle words
// count as no data too, even for a paragraph. Since the folder is listed before and after,
// generating without a memory file must not create one.
INSTANTIATE_TEST_SUITE_P(
    Generate, ErrorCases,
    testing::Values(
        ErrorCase{.name = "NoMemoryFile",
                  .arguments = WithMemory({"generate"}),
                  .exitCode = 1,
                  .mentions = Saying({kNoData}),
                  .memory = std::nullopt},
        ErrorCase{.name = "EmptyMemoryFile",
                  .arguments = WithMemory({"generate"}),
                  .exitCode = 1,
                  .mentions = Saying({kNoData}),
                  .memory = ""},
        ErrorCase{.name = "NoMiddleWords",
                  .arguments = WithMemory({"generate", "--paragraph", "--seed", "1"}),
                  .exitCode = 1,
                  .mentions = Saying({kNoData}),
                  .memory = "FIRSTWORDS\nYes\n---\n---\nMIDWORDS\nLASTWORDS\nYes\n---\n---\n"},
        ErrorCase{.name = "FullOutput",
                  .arguments = WithMemory({"generate", "--count", "100000"}),
                  .exitCode = 3,
                  .mentions = Saying({"standard output"}),
                  .stdoutFile = QStringLiteral("/dev/full")}),
    CaseName);

// Help and version into an output that cannot take them.
INSTANTIATE_TEST_SUITE_P(
    FullOutput, ErrorCases,
    testing::Values(ErrorCase{.name = "Help",
                              .arguments = WithMemory({"--help"}),
                              .exitCode = 3,
                              .mentions = Saying({"standard output", "No space left on device"}),
                              .stdoutFile = QStringLiteral("/dev/full")},
                    ErrorCase{.name = "Version",
                              .arguments = WithMemory({"--version"}),
                              .exitCode = 3,
                              .mentions = Saying({"standard output", "No space left on device"}),
                              .stdoutFile = QStringLiteral("/dev/full")},
                    ErrorCase{.name = "CommandHelp",
                              .arguments = WithMemory({"help", "generate"}),
                              .exitCode = 3,
                              .mentions = Saying({"standard output", "No space left on device"}),
                              .stdoutFile = QStringLiteral("/dev/full")}),
    CaseName);

} // namespace
} // namespace parrotix::test
