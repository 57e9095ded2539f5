// What a shell user does with parrotix-cli: streams of every kind, a text typed at a terminal,
// progress on a terminal and never in a pipe, stats for scripts, options in any position.
#include "cli_runner.h"
#include "files.h"
#include "fixtures.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace parrotix::test {
namespace {

using namespace std::chrono_literals;

// The memory file that learning the file gives, learned the plain way.
std::string LearnedFromFile(const CMemoryDir& dir, const QString& file) {
    const QString memory = dir.Dir() + QStringLiteral("/from-file.dat");
    const CliRun run = RunCli({"--memory", memory, "learn", file});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return ReadBytes(memory);
}

QString Quoted(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// A stream is learned as the same bytes in a file are, whatever names it: a FIFO whose writer
// comes after the reader, process substitution, /dev/stdin.
TEST(Streams, AreLearnedAsTheSameBytesInAFile) {
    CMemoryDir dir;
    const QString text = dir.File(QStringLiteral("genesis.txt"), Genesis());
    const std::string expected = LearnedFromFile(dir, text);
    ASSERT_FALSE(expected.empty());

    const QString fifo = dir.Dir() + QStringLiteral("/fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    {
        QProcess learn;
        StartCli(learn, dir.MemoryArg() + QStringList{"learn", fifo});
        ASSERT_TRUE(learn.waitForStarted());
        // The reader is there first and waits; a reader that did not would find no writer
        // and learn nothing.
        std::this_thread::sleep_for(300ms);
        WriteBytes(fifo, Genesis());
        ASSERT_TRUE(learn.waitForFinished(60000));
        EXPECT_EQ(learn.exitCode(), 0) << learn.readAllStandardError().toStdString();
        EXPECT_EQ(ReadBytes(dir.Memory()), expected) << "from a FIFO";
    }

    QFile::remove(dir.Memory());
    QProcess substitution;
    substitution.start(QStringLiteral("bash"),
                       {QStringLiteral("-c"),
                        QStringLiteral("exec \"$0\" --memory %1 learn <(cat %2)")
                            .arg(Quoted(dir.Memory()), Quoted(text)),
                        QStringLiteral(PARROTIX_CLI)});
    ASSERT_TRUE(substitution.waitForFinished(60000));
    EXPECT_EQ(substitution.exitCode(), 0) << substitution.readAllStandardError().toStdString();
    EXPECT_EQ(ReadBytes(dir.Memory()), expected) << "from process substitution";

    QFile::remove(dir.Memory());
    const CliRun run =
        RunCli(dir.MemoryArg() + QStringList{"learn", "/dev/stdin"}, Stdin(Genesis()));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadBytes(dir.Memory()), expected) << "from /dev/stdin";
}

// parrotix-cli with some of its standard streams on a new pseudo-terminal, the rest on
// pipes.
class CTerminalRun {
public:
    enum Stream { kIn = 1, kErr = 4 };

    CTerminalRun(const QStringList& arguments, int onTerminal) {
        m_terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(m_terminal, 0);
        EXPECT_EQ(::grantpt(m_terminal), 0);
        EXPECT_EQ(::unlockpt(m_terminal), 0);
        const std::string name = ::ptsname(m_terminal);
        // Each end the test keeps is closed in the child, or the pipe would never end.
        EXPECT_EQ(::fcntl(m_terminal, F_SETFD, FD_CLOEXEC), 0);
        int input[2], error[2];
        EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(error, O_CLOEXEC), 0);
        std::vector<std::string> words{PARROTIX_CLI};
        for (const QString& argument : arguments)
            words.push_back(argument.toStdString());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setsid();
            const int terminal = ::open(name.c_str(), O_RDWR);
            ::dup2((onTerminal & kIn) ? terminal : input[0], STDIN_FILENO);
            ::dup2(terminal, STDOUT_FILENO);
            ::dup2((onTerminal & kErr) ? terminal : error[1], STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(error[1]);
        m_input = input[1];
        m_error = error[0];
    }

    ~CTerminalRun() {
        if (m_pid > 0 && !m_finished) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        for (const int fd : {m_terminal, m_input, m_error})
            if (fd >= 0)
                ::close(fd);
    }

    void Type(const std::string& keys) {
        EXPECT_EQ(::write(m_terminal, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    void Pipe(const std::string& bytes) {
        EXPECT_EQ(::write(m_input, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void EndPipe() {
        ::close(m_input);
        m_input = -1;
    }

    // Waits up to the timeout for the program to end, collecting what the terminal shows and
    // what went to the error pipe. False if it did not end.
    bool Finish(std::chrono::milliseconds timeout, int& exitCode) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            Drain();
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_finished = true;
                Drain();
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    const std::string& Shown() const { return m_shown; }
    const std::string& ErrorPipe() const { return m_errorPipe; }

private:
    void Drain() {
        for (const auto& [fd, into] : {std::pair{m_terminal, &m_shown}, {m_error, &m_errorPipe}}) {
            pollfd ready{fd, POLLIN, 0};
            char buffer[4096];
            while (fd >= 0 && ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN)) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                into->append(buffer, static_cast<std::size_t>(n));
            }
        }
    }

    int m_terminal = -1;
    int m_input = -1;
    int m_error = -1;
    pid_t m_pid = -1;
    bool m_finished = false;
    std::string m_shown;
    std::string m_errorPipe;
};

// Ctrl-D at the start of a line ends a text typed at a terminal, the first time.
TEST(Terminal, OneEndOfFileKeyEndsATypedText) {
    CMemoryDir dir;
    CTerminalRun run(dir.MemoryArg() + QStringList{"learn"}, CTerminalRun::kIn);
    run.Type("The cat sat. The dog ran\n");
    std::this_thread::sleep_for(200ms);
    run.Type("\x04");
    int exitCode = -1;
    ASSERT_TRUE(run.Finish(20s, exitCode)) << "still reading after one Ctrl-D: " << run.Shown();
    EXPECT_EQ(exitCode, 0) << run.Shown();
    const CliRun stats = RunCli(dir.MemoryArg() + QStringList{"stats"});
    EXPECT_EQ(stats.out, "first words: 1\nmiddle words: 2\nlast words: 1\nfollowers: 4\n");
}

// A learn that takes more than about a second: standard input held open that long.
struct ProgressCase {
    const char* name;
    int onTerminal;
    QStringList options;
    bool shown;
};

void PrintTo(const ProgressCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgressCases : public testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressCases, ShowOnATerminalAlone) {
    const ProgressCase& c = GetParam();
    CMemoryDir dir;
    CTerminalRun run(dir.MemoryArg() + QStringList{"learn"} + c.options, c.onTerminal);
    run.Pipe(Genesis());
    std::this_thread::sleep_for(1800ms);
    run.EndPipe();
    int exitCode = -1;
    ASSERT_TRUE(run.Finish(20s, exitCode));
    EXPECT_EQ(exitCode, 0) << run.Shown() << run.ErrorPipe();
    const std::string line = "\rparrotix-cli: learning standard input: ";
    if (c.shown) {
        EXPECT_NE(run.Shown().find(line), std::string::npos) << run.Shown();
        EXPECT_NE(run.Shown().find(" MB/s"), std::string::npos) << run.Shown();
        // Taken off at the end: the last thing the terminal got.
        EXPECT_TRUE(run.Shown().ends_with("\r\x1b[K")) << run.Shown();
    } else {
        EXPECT_EQ(run.Shown().find("parrotix-cli"), std::string::npos) << run.Shown();
    }
    EXPECT_EQ(run.ErrorPipe(), "");
    EXPECT_EQ(ReadBytes(dir.Memory()), LearnedFromFile(dir, dir.File("in.txt", Genesis())));
}

INSTANTIATE_TEST_SUITE_P(
    Learn, ProgressCases,
    testing::Values(ProgressCase{"ErrorOnATerminal", CTerminalRun::kErr, {}, true},
                    ProgressCase{"ErrorInAPipe", 0, {}, false},
                    ProgressCase{"Quiet", CTerminalRun::kErr, {"-q"}, false},
                    ProgressCase{"QuietInFull", CTerminalRun::kErr, {"--quiet"}, false}),
    [](const testing::TestParamInfo<ProgressCase>& p) { return std::string(p.param.name); });

TEST(Verbose, SaysWhatEachInputAdded) {
    CMemoryDir dir;
    dir.File(QStringLiteral("parrotix.dat"), kWorkedExample); // "The cat sat. The dog ran"
    const QString first = dir.File(QStringLiteral("one.txt"), "The cat ran far.");
    const QString second = dir.File(QStringLiteral("two.txt"), "A cat sat");
    const CliRun run = RunCli(dir.MemoryArg() + QStringList{"learn", "--verbose", first, second});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // one.txt: cat gains the follower ran, and ran is a new middle word, followed by far.
    // two.txt: A is a new first word, followed by cat; cat sat is known.
    EXPECT_EQ(run.out, (first + ": 4 words, 1 new entry, 2 new followers\n" + second +
                        ": 3 words, 1 new entry, 1 new follower\n")
                           .toStdString());
    // The same memory as learning both without it.
    CMemoryDir plain;
    plain.File(QStringLiteral("parrotix.dat"), kWorkedExample);
    ASSERT_EQ(RunCli(plain.MemoryArg() + QStringList{"learn", first, second}).exitCode, 0);
    EXPECT_EQ(ReadBytes(dir.Memory()), ReadBytes(plain.Memory()));
}

TEST(Stats, AsJsonHoldTheSameNumbersAsThePlainForm) {
    CMemoryDir dir;
    ASSERT_EQ(
        RunCli(dir.MemoryArg() + QStringList{"learn", dir.File("in.txt", Genesis())}).exitCode, 0);
    const CliRun plain = RunCli(dir.MemoryArg() + QStringList{"stats"});
    const CliRun json = RunCli(dir.MemoryArg() + QStringList{"stats", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(json.out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out;
    const QJsonObject object = document.object();
    const std::string lines =
        "first words: " + std::to_string(object["first_words"].toInteger()) +
        "\nmiddle words: " + std::to_string(object["middle_words"].toInteger()) +
        "\nlast words: " + std::to_string(object["last_words"].toInteger()) +
        "\nfollowers: " + std::to_string(object["followers"].toInteger()) + "\n";
    EXPECT_EQ(lines, plain.out);
    EXPECT_EQ(object["memory_file"].toString(), dir.Memory());
    EXPECT_EQ(object["memory_file_bytes"].toInteger(),
              static_cast<qint64>(ReadBytes(dir.Memory()).size()));
    EXPECT_EQ(object.size(), 6);
}

// Where the memory file and the options stand, and the environment: the same memory file.
TEST(Options, InEveryPositionGiveTheSameMemoryFile) {
    CMemoryDir dir;
    const QString text = dir.File(QStringLiteral("-dash.txt"), kWorkedExampleText);
    const std::string expected = LearnedFromFile(dir, text);
    const QString memory = dir.Memory();
    const QString other = dir.Dir() + QStringLiteral("/other.dat");
    const QString inDir = QStringLiteral("cd %1").arg(Quoted(dir.Dir()));
    const QString inEnvironment = QStringLiteral("export PARROTIX_MEMORY=%1").arg(Quoted(memory));
    const QString otherInEnvironment =
        QStringLiteral("export PARROTIX_MEMORY=%1").arg(Quoted(other));
    const struct {
        QStringList arguments;
        QString prologue;
    } cases[] = {
        {{"--memory", memory, "learn", text}, {}},
        {{"learn", "--memory", memory, text}, {}},
        {{"learn", text, "--memory", memory}, {}},
        {{"learn", "--memory=" + memory, "-j", "2", text}, {}},
        {{"learn", "-j2", text, "--memory", memory}, {}},
        {{"--memory", other, "learn", "--memory", memory, text}, {}},
        {{"learn", text}, inEnvironment},
        {{"learn", "--memory", memory, text}, otherInEnvironment},
        {{"learn", "--memory", memory, "--", "-dash.txt"}, inDir},
        {{"--", "learn", "--memory", memory, "--", "-dash.txt"}, inDir},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.prologue + QLatin1Char(' ') + c.arguments.join(' ')).toStdString());
        QFile::remove(memory);
        const CliRun run = RunCli(c.arguments, {.shellPrologue = c.prologue});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ReadBytes(memory), expected);
        EXPECT_FALSE(QFile::exists(other));
    }

    const QStringList same[] = {
        {"generate", "--count", "3", "--seed", "7", "--paragraph"},
        {"generate", "-n", "3", "-s", "7", "-p"},
        {"generate", "-n3", "-ps7"},
        {"generate", "--count=3", "--seed=7", "--paragraph"},
        {"generate", "-p", "--memory", memory, "-s", "7", "-n", "3"},
    };
    const CliRun first = RunCli(QStringList{"--memory", memory} + same[0]);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    for (const QStringList& arguments : same) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const CliRun run = RunCli(arguments, {.shellPrologue = inEnvironment});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, first.out);
    }
}

} // namespace
} // namespace parrotix::test
