// Opening a file to read, as a text to learn and as a memory file: which paths are refused and
// the exact reason each reader gives, since both programs print it.
#include "files.h"
#include "memory_store.h"
#include "regular_file.h"
#include "text_file.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace parrotix {
namespace {

using test::WriteBytes;

// One row of the refusal table: a path to make, and what each of the three readers must say about
// it. The error texts are compared whole, so a change of wording in a reader has to be made here
// too.
struct RefusedCase {
    const char* name;
    // Makes what stands at the path in the given folder and returns the path.
    std::function<QString(const QString& dir)> make;
    // What OpenRegularFile itself returns: OpenFailed where the system refused the open,
    // NotRegular where something stands at the path that is not a plain file.
    OpenReadStatus status;
    QString textError;
    // Kept apart from status because the two do not map one to one: OpenFailed becomes Missing for
    // a path with nothing there, but CannotOpen for a symlink loop or an empty path.
    LoadStatus memoryStatus;
    QString memoryError;
    bool refusedOnlyToOthersThanRoot = false; // root ignores permission bits
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages, instead of a dump of the struct's bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedCases : public testing::TestWithParam<RefusedCase> {};

// Gives one path to OpenRegularFile, ReadTextFile and LoadMemoryFile in turn. Each must refuse it
// and leave its output empty: a closed file, no text, no words.
TEST_P(RefusedCases, GiveTheirReason) {
    const RefusedCase& c = GetParam();
    // Asked before anything is made, so a skipped case leaves nothing behind.
    if (c.refusedOnlyToOthersThanRoot && ::geteuid() == 0)
        GTEST_SKIP() << "run as root, which may open any file whatever its permissions";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = c.make(dir.path());
    // Its folders opened again, so that the temporary folder can be removed.
    const auto reopen = qScopeGuard([&] {
        ::chmod(QFile::encodeName(dir.path() + QStringLiteral("/closed")).constData(), 0700);
    });

    // Only checked to be non-empty here; the exact wording is checked through the two readers
    // below.
    QFile file;
    const OpenReadResult opened = OpenRegularFile(path, file);
    EXPECT_EQ(opened.status, c.status);
    EXPECT_FALSE(opened.error.isEmpty());
    EXPECT_FALSE(file.isOpen());

    // Starts non-empty so that the check below proves a refused read clears the caller's string,
    // and not merely that nothing was added.
    std::string text = "left over";
    const TextReadResult read = ReadTextFile(path, text);
    // The text reader has one status for both kinds of refusal, so the error text is what tells a
    // failed open from a file that is not regular.
    EXPECT_EQ(read.status, TextReadStatus::CannotOpen);
    EXPECT_EQ(read.error, c.textError);
    EXPECT_TRUE(text.empty());

    CWordTable first, mid, last;
    const LoadResult loaded = LoadMemoryFile(path, first, mid, last);
    EXPECT_EQ(loaded.status, c.memoryStatus);
    EXPECT_EQ(loaded.error, c.memoryError);
    EXPECT_EQ(first.GetCount() + mid.GetCount() + last.GetCount(), 0);
}

// Makes a symbolic link, whose target need not exist. The name is fixed, so a folder holds one
// such link, and a target of dir + "/link" makes the link point at itself, which gives the loop
// case.
QString Link(const QString& dir, const QString& to) {
    const QString path = dir + QStringLiteral("/link");
    QFile::link(to, path);
    return path;
}

// Both give the system's reason; only a memory file that is not there is an empty memory.
INSTANTIATE_TEST_SUITE_P(
    RegularFile, RefusedCases,
    testing::Values(
        RefusedCase{"Missing", [](const QString& d) { return d + QStringLiteral("/none"); },
                    OpenReadStatus::OpenFailed, QStringLiteral("No such file or directory"),
                    LoadStatus::Missing, QStringLiteral("No such file or directory")},
        RefusedCase{"LinkToNothing",
                    [](const QString& d) { return Link(d, d + QStringLiteral("/none")); },
                    OpenReadStatus::OpenFailed, QStringLiteral("No such file or directory"),
                    LoadStatus::Missing, QStringLiteral("No such file or directory")},
        RefusedCase{"SymlinkLoop",
                    [](const QString& d) { return Link(d, d + QStringLiteral("/link")); },
                    OpenReadStatus::OpenFailed, QStringLiteral("Too many levels of symbolic links"),
                    LoadStatus::CannotOpen, QStringLiteral("Too many levels of symbolic links")},
        RefusedCase{"BelowAFile",
                    [](const QString& d) {
                        // A plain file used as if it were a folder: looking up "inner" below it
                        // fails with "Not a directory" rather than "No such file or directory".
                        WriteBytes(d + QStringLiteral("/file"), "words");
                        return d + QStringLiteral("/file/inner");
                    },
                    OpenReadStatus::OpenFailed, QStringLiteral("Not a directory"),
                    LoadStatus::CannotOpen, QStringLiteral("Not a directory")},
        RefusedCase{"NameTooLong",
                    [](const QString& d) { return d + QLatin1Char('/') + QString(300, 'a'); },
                    OpenReadStatus::OpenFailed, QStringLiteral("File name too long"),
                    LoadStatus::CannotOpen, QStringLiteral("File name too long")},
        // Root may enter any folder: skipped when run as root.
        RefusedCase{"InAFolderThatMayNotBeEntered",
                    [](const QString& d) {
                        // The name must stay "closed", since the scope guard in the test body
                        // restores the permissions of exactly that folder.
                        const QString folder = d + QStringLiteral("/closed");
                        QDir().mkdir(folder);
                        // Written before the permissions are taken away; afterwards the file could
                        // not be created.
                        WriteBytes(folder + QStringLiteral("/text.txt"), "words");
                        ::chmod(QFile::encodeName(folder).constData(), 0);
                        return folder + QStringLiteral("/text.txt");
                    },
                    OpenReadStatus::OpenFailed, QStringLiteral("Permission denied"),
                    LoadStatus::CannotOpen, QStringLiteral("Permission denied"), true},
        RefusedCase{"Directory", [](const QString& d) { return d; }, OpenReadStatus::NotRegular,
                    QStringLiteral("Not a regular file"), LoadStatus::CannotOpen,
                    QStringLiteral("Not a regular file")},
        RefusedCase{"LinkToADirectory", [](const QString& d) { return Link(d, d); },
                    OpenReadStatus::NotRegular, QStringLiteral("Not a regular file"),
                    LoadStatus::CannotOpen, QStringLiteral("Not a regular file")},
        RefusedCase{"Fifo",
                    [](const QString& d) {
                        // Nobody opens this FIFO for writing, so an ordinary blocking open for
                        // reading would hang here.
                        const QString path = d + QStringLiteral("/fifo");
                        mkfifo(QFile::encodeName(path).constData(), 0600);
                        return path;
                    },
                    OpenReadStatus::NotRegular, QStringLiteral("Not a regular file"),
                    LoadStatus::CannotOpen, QStringLiteral("Not a regular file")},
        RefusedCase{"DevZero", [](const QString&) { return QStringLiteral("/dev/zero"); },
                    OpenReadStatus::NotRegular, QStringLiteral("Not a regular file"),
                    LoadStatus::CannotOpen, QStringLiteral("Not a regular file")},
        RefusedCase{"DevNull", [](const QString&) { return QStringLiteral("/dev/null"); },
                    OpenReadStatus::NotRegular, QStringLiteral("Not a regular file"),
                    LoadStatus::CannotOpen, QStringLiteral("Not a regular file")},
        RefusedCase{"EmptyPath", [](const QString&) { return QString(); },
                    OpenReadStatus::OpenFailed, QStringLiteral("No such file or directory"),
                    LoadStatus::CannotOpen, QStringLiteral("No memory file path")}),
    [](const testing::TestParamInfo<RefusedCase>& p) { return p.param.name; });

// Opened without waiting for a writer, as a FIFO put at the path after any look at it would
// be. On a thread, so that an open that waits fails the test instead of holding it up; a
// writer then lets it go.
TEST(RegularFile, AFifoIsRefusedWithoutWaitingForAWriter) {
    QTemporaryDir dir;
    const QString fifo = dir.path() + QStringLiteral("/fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The QFile lives and is closed on the thread; only the status comes back.
    auto opened = std::async(std::launch::async, [&] {
        QFile file;
        return OpenRegularFile(fifo, file).status;
    });
    // Ten seconds is only the limit for a hang; an open that does not wait is ready at once.
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the open waits for a writer";
        // O_NONBLOCK keeps this open from waiting in its turn: with no reader there it fails with
        // ENXIO, and with a reader waiting it succeeds and releases it.
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        // The writer is closed only after the reader's open has returned.
        opened.wait();
        ::close(writer);
    }
    EXPECT_EQ(opened.get(), OpenReadStatus::NotRegular);
}

// The counterpart of the refused links: a link is judged by what it leads to, so one to a regular
// file is accepted by all three readers.
TEST(RegularFile, AFileThroughALinkIsRead) {
    QTemporaryDir dir;
    const QString real = dir.path() + QStringLiteral("/real.txt");
    WriteBytes(real, "FIRSTWORDS\nThe\n---\ncat\n---\n");
    const QString link = Link(dir.path(), real);
    QFile file;
    const OpenReadResult opened = OpenRegularFile(link, file);
    EXPECT_EQ(opened.status, OpenReadStatus::Opened);
    EXPECT_EQ(opened.error, QString());
    // The whole content comes back, so the checks made while opening leave the read position at
    // the start.
    EXPECT_EQ(file.readAll(), "FIRSTWORDS\nThe\n---\ncat\n---\n");
    std::string text;
    ASSERT_EQ(ReadTextFile(link, text).status, TextReadStatus::Ok);
    EXPECT_EQ(text, "FIRSTWORDS\nThe\n---\ncat\n---\n");
    CWordTable first, mid, last;
    EXPECT_EQ(LoadMemoryFile(link, first, mid, last).status, LoadStatus::Loaded);
    // "The" is the one first word; "cat" is listed under it as a follower and is not counted,
    // hence 1 and not 2.
    EXPECT_EQ(first.GetCount(), 1);
}

} // namespace
} // namespace parrotix
