// Opening a file to read, as a text to learn and as a memory file: which paths are refused and
// the exact reason each reader gives, since both programs print it.
#include "files.h"
#include "memory_store.h"
#include "regular_file.h"
#include "text_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace parrotix {
namespace {

using test::WriteBytes;

struct RefusedCase {
    const char* name;
    // Makes what stands at the path in the given folder and returns the path.
    std::function<QString(const QString& dir)> make;
    OpenReadStatus status;
    QString textError;
    LoadStatus memoryStatus;
    QString memoryError;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedCases : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCases, GiveTheirReason) {
    const RefusedCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = c.make(dir.path());

    QFile file;
    const OpenReadResult opened = OpenRegularFile(path, file);
    EXPECT_EQ(opened.status, c.status);
    EXPECT_FALSE(opened.error.isEmpty());
    EXPECT_FALSE(file.isOpen());

    std::string text = "left over";
    const TextReadResult read = ReadTextFile(path, text);
    EXPECT_EQ(read.status, TextReadStatus::CannotOpen);
    EXPECT_EQ(read.error, c.textError);
    EXPECT_TRUE(text.empty());

    CWordTable first, mid, last;
    const LoadResult loaded = LoadMemoryFile(path, first, mid, last);
    EXPECT_EQ(loaded.status, c.memoryStatus);
    EXPECT_EQ(loaded.error, c.memoryError);
    EXPECT_EQ(first.GetCount() + mid.GetCount() + last.GetCount(), 0);
}

QString Link(const QString& dir, const QString& to) {
    const QString path = dir + QStringLiteral("/link");
    QFile::link(to, path);
    return path;
}

// A text file that cannot be looked at is "missing" whatever stopped the look; a memory file
// gives the system's reason.
INSTANTIATE_TEST_SUITE_P(
    RegularFile, RefusedCases,
    testing::Values(
        RefusedCase{"Missing", [](const QString& d) { return d + QStringLiteral("/none"); },
                    OpenReadStatus::NotFound, QStringLiteral("No such file or directory"),
                    LoadStatus::Missing, QStringLiteral("No such file or directory")},
        RefusedCase{"LinkToNothing",
                    [](const QString& d) { return Link(d, d + QStringLiteral("/none")); },
                    OpenReadStatus::NotFound, QStringLiteral("No such file or directory"),
                    LoadStatus::Missing, QStringLiteral("No such file or directory")},
        RefusedCase{"SymlinkLoop",
                    [](const QString& d) { return Link(d, d + QStringLiteral("/link")); },
                    OpenReadStatus::NotFound, QStringLiteral("No such file or directory"),
                    LoadStatus::CannotOpen, QStringLiteral("Too many levels of symbolic links")},
        RefusedCase{"BelowAFile",
                    [](const QString& d) {
                        WriteBytes(d + QStringLiteral("/file"), "words");
                        return d + QStringLiteral("/file/inner");
                    },
                    OpenReadStatus::NotFound, QStringLiteral("No such file or directory"),
                    LoadStatus::CannotOpen, QStringLiteral("Not a directory")},
        RefusedCase{"Directory", [](const QString& d) { return d; }, OpenReadStatus::NotRegular,
                    QStringLiteral("Not a regular file"), LoadStatus::CannotOpen,
                    QStringLiteral("Not a regular file")},
        RefusedCase{"LinkToADirectory", [](const QString& d) { return Link(d, d); },
                    OpenReadStatus::NotRegular, QStringLiteral("Not a regular file"),
                    LoadStatus::CannotOpen, QStringLiteral("Not a regular file")},
        RefusedCase{"Fifo",
                    [](const QString& d) {
                        const QString path = d + QStringLiteral("/fifo");
                        mkfifo(QFile::encodeName(path).constData(), 0600);
                        return path;
                    },
                    OpenReadStatus::NotRegular, QStringLiteral("Not a regular file"),
                    LoadStatus::CannotOpen, QStringLiteral("Not a regular file")},
        RefusedCase{"DevZero", [](const QString&) { return QStringLiteral("/dev/zero"); },
                    OpenReadStatus::NotRegular, QStringLiteral("Not a regular file"),
                    LoadStatus::CannotOpen, QStringLiteral("Not a regular file")},
        RefusedCase{"EmptyPath", [](const QString&) { return QString(); }, OpenReadStatus::NotFound,
                    QStringLiteral("No such file or directory"), LoadStatus::CannotOpen,
                    QStringLiteral("No memory file path")}),
    [](const testing::TestParamInfo<RefusedCase>& p) { return p.param.name; });

TEST(RegularFile, AFileThroughALinkIsRead) {
    QTemporaryDir dir;
    const QString real = dir.path() + QStringLiteral("/real.txt");
    WriteBytes(real, "FIRSTWORDS\nThe\n---\ncat\n---\n");
    const QString link = Link(dir.path(), real);
    QFile file;
    const OpenReadResult opened = OpenRegularFile(link, file);
    EXPECT_EQ(opened.status, OpenReadStatus::Opened);
    EXPECT_EQ(opened.error, QString());
    EXPECT_EQ(file.readAll(), "FIRSTWORDS\nThe\n---\ncat\n---\n");
    std::string text;
    ASSERT_EQ(ReadTextFile(link, text).status, TextReadStatus::Ok);
    EXPECT_EQ(text, "FIRSTWORDS\nThe\n---\ncat\n---\n");
    CWordTable first, mid, last;
    EXPECT_EQ(LoadMemoryFile(link, first, mid, last).status, LoadStatus::Loaded);
    EXPECT_EQ(first.GetCount(), 1);
}

} // namespace
} // namespace parrotix
