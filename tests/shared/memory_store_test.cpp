/*
 * Runs the code that saves and loads the memory file against real files, and checks the outcome on
 * disk: bytes, directory listings, links, modes and file identities. A typical test learns text
 * into a Tables, saves it to a path in a fresh temporary directory, then compares the result with
 * a fixture or with a second load. The parameterised suites pair a small struct with a function
 * that prepares or changes files, and one test body then runs for each case. Environment
 * variables, the file-size limit, the acting user and the read-failure hook belong to the whole
 * process, so tests that change them must put them back before other tests run.
 */
#include "files.h"
#include "fixtures.h"
#include "learner.h"
#include "memory_lock.h"
#include "memory_store.h"
#include "tables.h"
#include "unprivileged.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace parrotix {
namespace {

using test::Dump;
using test::Genesis;
using test::kWorkedExample;
using test::kWorkedExampleText;
using test::Listing;
using test::ReadBytes;
using test::TableDump;
using test::Tables;
using test::WriteBytes;

LoadResult Load(const QString& path, Tables& t) {
    return LoadMemoryFile(path, t.first, t.mid, t.last);
}

// Saves with the default options, so no backup of an old file is asked for; SaveKeeping is the
// variant that asks for one.
SaveResult Save(const QString& path, const Tables& t) {
    return SaveMemoryFile(path, t.first, t.mid, t.last);
}

// 120,000 made-up words, each once: a memory file of 2 MB, written in many blocks.
std::string ManyWords() {
    std::string text;
    for (int i = 0; i < 120000; ++i) {
        // Writes i in base 26 with the lowest digit first, so different numbers give different
        // words: 26 becomes "ab" and 27 becomes "bb". For i = 0 the loop would not run at all; the
        // empty check lets it run once and give "a". That check must stand before back(), which is
        // undefined on an empty string.
        for (int n = i; n > 0 || text.empty() || text.back() == ' '; n /= 26)
            text += static_cast<char>('a' + n % 26);
        text += ' ';
    }
    return text;
}

TEST(MemoryPath, LivesUnderTheDataHomeAndIsCreatedByTheFirstSave) {
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // This has to stop the test, not just report: with an empty value the removal below would be
    // aimed at /parrotix at the root.
    ASSERT_FALSE(dataHome.isEmpty());
    const QString path = DefaultMemoryPath();
    EXPECT_EQ(path, dataHome + QStringLiteral("/parrotix/parrotix.dat"));
    EXPECT_EQ(path, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                        QStringLiteral("/parrotix/parrotix.dat"));

    // An earlier test may have left the directory behind. With it gone, the save can succeed only
    // by creating it.
    QDir(dataHome + QStringLiteral("/parrotix")).removeRecursively();
    Tables t;
    LearnText(kWorkedExampleText, t.first, t.mid, t.last);
    const SaveResult saved = Save(path, t);
    ASSERT_TRUE(saved.ok) << saved.error.toStdString();
    EXPECT_EQ(ReadBytes(path), kWorkedExample);
}

// A relative XDG_DATA_HOME is ignored, as if unset, as XDG's rules for base directories have it.
TEST(MemoryPath, ARelativeDataHomeIsIgnored) {
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const QByteArray home = qgetenv("HOME");
    qputenv("XDG_DATA_HOME", "relative/data");
    qputenv("HOME", "/home/someone");
    const QString withHome = DefaultMemoryPath();
    // With HOME set, the path falls back to .local/share below it. With HOME unset too there is no
    // absolute directory left to build on, and the answer is an empty path.
    qunsetenv("HOME");
    const QString withoutHome = DefaultMemoryPath();
    // The data home is restored before the checks, because other tests in this process build paths
    // from it.
    qputenv("XDG_DATA_HOME", dataHome);
    qputenv("HOME", home);
    EXPECT_EQ(withHome, QStringLiteral("/home/someone/.local/share/parrotix/parrotix.dat"));
    EXPECT_TRUE(withoutHome.isEmpty()) << withoutHome.toStdString();
}

// One kind of path to load, with the outcome expected. The member first holds the expected content
// of the first-word table and stays empty where nothing should be learned; it is not compared for
// ReadError.
struct LoadCase {
    const char* name;
    // Makes the file to load in the given directory and returns its path.
    std::function<QString(const QString& dir)> make;
    LoadStatus status;
    TableDump first;
};

// GoogleTest finds this overload through the argument's namespace and prints the case by name;
// without it a failure would show the struct as raw bytes.
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

// The fixed file name matters: save cases build the same path to hit this file, and keep cases
// expect backup names derived from it.
QString FileWith(const QString& dir, const std::string& bytes) {
    const QString path = dir + QStringLiteral("/parrotix.dat");
    WriteBytes(path, bytes);
    return path;
}

class LoadCases : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadCases, TellsWhichCaseItMet) {
    const LoadCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Tables t;
    const LoadResult result = Load(c.make(dir.path()), t);
    EXPECT_EQ(result.status, c.status) << result.error.toStdString();
    // The failing outcomes must explain themselves. For Loaded and NotMemoryFile the error text is
    // left open.
    if (c.status != LoadStatus::Loaded && c.status != LoadStatus::NotMemoryFile) {
        EXPECT_FALSE(result.error.isEmpty());
    }
    // A read error may come after part of the file was taken in, so the table is not compared
    // here. AReadFailingPartwayKeepsWhatCameBefore checks that state with a known cut.
    if (c.status != LoadStatus::ReadError) {
        EXPECT_EQ(Dump(t.first), c.first);
    }
}

INSTANTIATE_TEST_SUITE_P(
    MemoryStore, LoadCases,
    testing::Values(
        LoadCase{"Missing",
                 [](const QString& d) { return d + QStringLiteral("/none.dat"); },
                 LoadStatus::Missing,
                 {}},
        LoadCase{"LinkToNothing",
                 [](const QString& d) {
                     const QString path = d + QStringLiteral("/parrotix.dat");
                     // Opening follows the link to a name that does not exist, so the outcome has
                     // to be the same as for no file at all.
                     QFile::link(d + QStringLiteral("/none.dat"), path);
                     return path;
                 },
                 LoadStatus::Missing,
                 {}},
        LoadCase{"SymlinkLoop",
                 [](const QString& d) {
                     const QString path = d + QStringLiteral("/parrotix.dat");
                     // The link is its own target. Something does stand at the path, so this must
                     // not pass for Missing.
                     QFile::link(path, path);
                     return path;
                 },
                 LoadStatus::CannotOpen,
                 {}},
        LoadCase{"Directory", [](const QString& d) { return d; }, LoadStatus::CannotOpen, {}},
        LoadCase{"Fifo",
                 [](const QString& d) {
                     const QString path = d + QStringLiteral("/fifo");
                     // Nothing ever opens this FIFO for writing. A plain blocking open for reading
                     // would wait for a writer and hang the test, so the loader has to turn it
                     // down without waiting.
                     mkfifo(QFile::encodeName(path).constData(), 0600);
                     return path;
                 },
                 LoadStatus::CannotOpen,
                 {}},
        LoadCase{"Empty", [](const QString& d) { return FileWith(d, ""); }, LoadStatus::Loaded, {}},
        LoadCase{"WhiteSpaceOnly",
                 [](const QString& d) { return FileWith(d, " \r\n\n\t"); },
                 LoadStatus::Loaded,
                 {}},
        LoadCase{"ForeignText",
                 [](const QString& d) { return FileWith(d, "hello\nFIRSTWORDS\nx\n---\n---\n"); },
                 LoadStatus::NotMemoryFile,
                 {}},
        LoadCase{"DashFirst",
                 [](const QString& d) { return FileWith(d, "---\nFIRSTWORDS\n"); },
                 LoadStatus::NotMemoryFile,
                 {}},
        LoadCase{"CrLfLineEnds",
                 [](const QString& d) {
                     // If the carriage returns stayed on the lines, the word would be "The\r" and
                     // the separators would not equal "---". The file also ends after its first
                     // section, which still counts as Loaded.
                     return FileWith(d, "FIRSTWORDS\r\nThe\r\n---\r\ncat\r\n---\r\n");
                 },
                 LoadStatus::Loaded,
                 {{"The", {"cat"}}}},
        // The kernel reports an I/O error on the first read of this regular file.
        LoadCase{"ReadFails",
                 [](const QString&) { return QStringLiteral("/proc/self/mem"); },
                 LoadStatus::ReadError,
                 {}}),
    [](const testing::TestParamInfo<LoadCase>& p) { return p.param.name; });

TEST(MemoryStore, SavedTablesLoadBackTheSame) {
    QTemporaryDir dir;
    // Neither "deeper" nor "still" exists, so the save has to create both levels.
    const QString path = dir.path() + QStringLiteral("/deeper/still/parrotix.dat");
    Tables t;
    LearnText(Genesis(), t.first, t.mid, t.last);
    const SaveResult saved = Save(path, t);
    ASSERT_TRUE(saved.ok) << saved.error.toStdString();

    // Loading into fresh tables makes sure that what is compared came from the file alone.
    Tables back;
    ASSERT_EQ(Load(path, back).status, LoadStatus::Loaded);
    EXPECT_EQ(Dump(back.first), Dump(t.first));
    EXPECT_EQ(Dump(back.mid), Dump(t.mid));
    EXPECT_EQ(Dump(back.last), Dump(t.last));
    // A temporary file left beside the saved one would show up in this listing.
    EXPECT_EQ(Listing(QFileInfo(path).absolutePath()), QStringList{"parrotix.dat"});
}

TEST(MemoryStore, ALargeSaveIsWhatTheWriterWrites) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/parrotix.dat");
    Tables t;
    LearnText(ManyWords(), t.first, t.mid, t.last);
    // The reference is the same tables written to a string, so a block lost, repeated or cut short
    // on the way to disk shows up as a difference.
    std::string written;
    ASSERT_TRUE(test::WriteToString(t, written));
    // Guards the fixture: 2 << 20 is 2,097,152 bytes, and a much smaller text would no longer test
    // a save of many blocks.
    ASSERT_GT(written.size(), std::size_t{2} << 20);
    const SaveResult saved = Save(path, t);
    ASSERT_TRUE(saved.ok) << saved.error.toStdString();
    EXPECT_EQ(ReadBytes(path), written);
}

// A writer that truncated the file in place would change what the other name sees too.
TEST(MemoryStore, SaveReplacesTheFileInsteadOfRewritingIt) {
    QTemporaryDir dir;
    const QString path = FileWith(dir.path(), kWorkedExample);
    const QString other = dir.path() + QStringLiteral("/other-name");
    // A second hard link keeps the old file reachable after its first name has gone to the new
    // one, which lets the test read the old bytes afterwards.
    ASSERT_EQ(link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);

    Tables t;
    LearnText("Something else entirely", t.first, t.mid, t.last);
    ASSERT_TRUE(Save(path, t).ok);
    EXPECT_EQ(ReadBytes(other), kWorkedExample);
    EXPECT_NE(ReadBytes(path), kWorkedExample);
}

// Lowers the file-size limit for one scope, with SIGXFSZ ignored so that writing past it fails
// with an error instead of ending the process.
class CFileSizeLimit {
public:
    // The old limit and handler are recorded before either changes. Only the soft limit is
    // lowered, because a process may raise it again up to the hard limit without privilege. The
    // limit holds for the whole process, so keep the scope tight around the save, and check Ok()
    // first: if lowering failed, nothing is being limited.
    explicit CFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_old;
        lowered.rlim_cur = bytes;
        m_ok = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    // The limit goes up first, while the signal is still ignored. In the other order there would
    // be a moment when a write past the low limit could end the process.
    ~CFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // A copy would restore the old limit a second time, possibly in the middle of another scope
    // that relies on a lowered one.
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;
    bool Ok() const { return m_ok; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_ok = false;
};

// One way for a save to fail: where it goes, how large a file the process may write, and how much
// text is learned.
struct SaveFailure {
    const char* name;
    // Returns the path to save to; the old file to keep is written by the test.
    std::function<QString(const QString& dir)> make;
    rlim_t fileSizeLimit;                     // 0 for none
    std::size_t textSize = std::string::npos; // how much of the fixture to learn
    bool manyWords = false;                   // ManyWords() instead of the fixture
};

void PrintTo(const SaveFailure& c, std::ostream* os) {
    *os << c.name;
}

class SaveFailures : public testing::TestWithParam<SaveFailure> {};

TEST_P(SaveFailures, AreReportedAndLeaveTheOldFileAsItWas) {
    const SaveFailure& c = GetParam();
    QTemporaryDir dir;
    const QString old = FileWith(dir.path(), kWorkedExample);
    const QString path = c.make(dir.path());
    // Taken after make has run, so a directory created by the case counts as present from the
    // start. Comparing it again at the end shows that a failed save leaves no temporary file.
    const QStringList before = Listing(dir.path());

    Tables t;
    // When textSize is npos, substr takes the whole text. BufferedWriteBeyondFileSizeLimit cuts it
    // to 3000 characters to get a small file.
    LearnText(c.manyWords ? ManyWords() : Genesis().substr(0, c.textSize), t.first, t.mid, t.last);
    // Starts as a success, so the check below can pass only if the save itself reported a failure.
    SaveResult saved{true, {}};
    if (c.fileSizeLimit != 0) {
        // The limit lives only in this block, so it is lifted before the old file is read and the
        // directory listed.
        const CFileSizeLimit limit(c.fileSizeLimit);
        ASSERT_TRUE(limit.Ok());
        saved = Save(path, t);
    } else {
        saved = Save(path, t);
    }
    EXPECT_FALSE(saved.ok);
    EXPECT_FALSE(saved.error.isEmpty());
    EXPECT_EQ(ReadBytes(old), kWorkedExample);
    EXPECT_EQ(Listing(dir.path()), before);
}

// The limits are in bytes. 1536 * 1024 is 1,572,864, below the more than 2,097,152 bytes that
// ManyWords() saves as, so that write breaks off far into the file, while 4096 stops one near its
// start.
INSTANTIATE_TEST_SUITE_P(
    MemoryStore, SaveFailures,
    testing::Values(
        SaveFailure{"WriteBeyondFileSizeLimit",
                    [](const QString& d) { return d + QStringLiteral("/parrotix.dat"); }, 4096},
        SaveFailure{"LargeWriteBeyondFileSizeLimit",
                    [](const QString& d) { return d + QStringLiteral("/parrotix.dat"); },
                    1536 * 1024, std::string::npos, true},
        // Small enough to sit in the device's write buffer until the commit flushes it.
        SaveFailure{"BufferedWriteBeyondFileSizeLimit",
                    [](const QString& d) { return d + QStringLiteral("/parrotix.dat"); }, 1000,
                    3000},
        SaveFailure{"TargetIsADirectory",
                    [](const QString& d) {
                        // A directory stands where the file should go. It must survive the failed
                        // save, as the listing afterwards checks.
                        QDir(d).mkdir(QStringLiteral("memory"));
                        return d + QStringLiteral("/memory");
                    },
                    0},
        SaveFailure{"ParentIsAFile",
                    [](const QString& d) { return d + QStringLiteral("/parrotix.dat/inner.dat"); },
                    false}),
    [](const testing::TestParamInfo<SaveFailure>& p) { return p.param.name; });

// A save writes through a link to the real file, and a link that loops is never replaced.
TEST(MemoryStore, SaveFollowsLinksAndRefusesALoop) {
    QTemporaryDir dir;
    const QString real = dir.path() + QStringLiteral("/real/memory.dat");
    // Only the directory is made. The link leads nowhere until the save creates memory.dat at its
    // far end, so this covers a first save through a link as well.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(real).absolutePath()));
    const QString link = dir.path() + QStringLiteral("/parrotix.dat");
    ASSERT_TRUE(QFile::link(real, link));
    Tables t;
    LearnText(kWorkedExampleText, t.first, t.mid, t.last);
    ASSERT_TRUE(Save(link, t).ok);
    EXPECT_EQ(ReadBytes(real), kWorkedExample);
    EXPECT_TRUE(QFileInfo(link).isSymLink());

    const QString loop = dir.path() + QStringLiteral("/loop.dat");
    ASSERT_TRUE(QFile::link(loop, loop));
    const SaveResult saved = Save(loop, t);
    EXPECT_FALSE(saved.ok);
    EXPECT_NE(saved.error.toStdString().find("symbolic links"), std::string::npos)
        << saved.error.toStdString();
    // A new file renamed over loop.dat would have turned it into a regular file. It must still be
    // a link, and still point to itself.
    EXPECT_TRUE(QFileInfo(loop).isSymLink());
    EXPECT_EQ(QFileInfo(loop).symLinkTarget(), loop);
}

TEST(MemoryPath, ResolvesEveryLinkAlsoToAFileNotMadeYet) {
    QTemporaryDir dir;
    // The temporary directory may itself be reached through a link. The results are compared as
    // text, so the expected paths have to start from the resolved form.
    const QString d = QFileInfo(dir.path()).canonicalFilePath();
    ASSERT_TRUE(QDir().mkpath(d + QStringLiteral("/real")));
    WriteBytes(d + QStringLiteral("/real/there.dat"), "");
    // Relative and absolute links, one to a file that exists and one to a file that does not.
    ASSERT_TRUE(QFile::link(QStringLiteral("real/there.dat"), d + QStringLiteral("/a")));
    ASSERT_TRUE(QFile::link(d + QStringLiteral("/a"), d + QStringLiteral("/b")));
    // The target later.dat is never created. A relative target counts from the directory of its
    // link, so /d leads to c, then to real/later.dat, and resolves to that path although no file
    // is there.
    ASSERT_TRUE(QFile::link(QStringLiteral("real/later.dat"), d + QStringLiteral("/c")));
    ASSERT_TRUE(QFile::link(QStringLiteral("c"), d + QStringLiteral("/d")));
    // A loop of two links, e to f and back, which a check for a link naming itself would miss.
    ASSERT_TRUE(QFile::link(d + QStringLiteral("/f"), d + QStringLiteral("/e")));
    ASSERT_TRUE(QFile::link(d + QStringLiteral("/e"), d + QStringLiteral("/f")));

    const std::pair<QString, QString> cases[] = {
        {d + QStringLiteral("/b"), d + QStringLiteral("/real/there.dat")},
        {d + QStringLiteral("/d"), d + QStringLiteral("/real/later.dat")},
        {d + QStringLiteral("/real/../real/none.dat"), d + QStringLiteral("/real/none.dat")},
    };
    for (const auto& [path, real] : cases) {
        const ResolvedPath resolved = ResolveMemoryPath(path);
        EXPECT_EQ(resolved.error, QString()) << path.toStdString();
        EXPECT_EQ(resolved.path, real) << path.toStdString();
    }
    // A loop, a missing parent directory and an empty path are errors with no path given. The
    // missing directory differs from none.dat above: a last part that does not exist is accepted
    // only inside a directory that does.
    for (const QString& bad :
         {d + QStringLiteral("/f"), d + QStringLiteral("/none/parrotix.dat"), QString()}) {
        const ResolvedPath resolved = ResolveMemoryPath(bad);
        EXPECT_FALSE(resolved.error.isEmpty()) << bad.toStdString();
        EXPECT_EQ(resolved.path, QString());
    }
}

// One thing that may happen to a file between two looks at it, and whether both looks should still
// count as the same file.
struct IdentityCase {
    const char* name;
    // Changes the file at path, or not, after its identity was taken.
    std::function<void(const QString& path)> change;
    bool same;
};

void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << c.name;
}

// Sets the access time as well, since the call takes both. The function returns void because
// ASSERT needs that, and a failure leaves only this helper, not its caller.
void SetModificationTime(const QString& path, const timespec& when) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. If stat fails, the
// test is marked as failed and the zeroed time is returned.
timespec ModificationTime(const QString& path) {
    struct stat st {};
    EXPECT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mtim;
}

class IdentityCases : public testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityCases, TellWhetherTheFileIsTheOneSeen) {
    const IdentityCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = FileWith(dir.path(), kWorkedExample);
    const CFileIdentity seen = CFileIdentity::OfPath(path);
    ASSERT_TRUE(seen.Exists());
    c.change(path);
    EXPECT_EQ(CFileIdentity::OfPath(path).SameAs(seen), c.same);
}

// Reading a file may move its access time, so ReadAgain demands that the identity does not depend
// on it.
INSTANTIATE_TEST_SUITE_P(
    FileIdentity, IdentityCases,
    testing::Values(
        IdentityCase{"Untouched", [](const QString&) {}, true},
        IdentityCase{"ReadAgain", [](const QString& p) { ReadBytes(p); }, true},
        // Another program's save within the same clock tick: same size, same time to the
        // nanosecond, only the file is new.
        IdentityCase{"ReplacedBySameSizeSameTime",
                     [](const QString& p) {
                         const timespec when = ModificationTime(p);
                         std::string other = kWorkedExample;
                         // Turns "cat" into "bat", which changes the content but not the size.
                         other[other.find("cat")] = 'b';
                         WriteBytes(p + QStringLiteral(".new"), other);
                         SetModificationTime(p + QStringLiteral(".new"), when);
                         // Old and new file exist side by side until the rename, so they cannot
                         // share an inode number. That leaves a difference to find even with size
                         // and modification time equal.
                         ASSERT_EQ(rename(QFile::encodeName(p + QStringLiteral(".new")).constData(),
                                          QFile::encodeName(p).constData()),
                                   0);
                     },
                     false},
        IdentityCase{"SavedOverBySaveMemoryFile",
                     [](const QString& p) {
                         const timespec when = ModificationTime(p);
                         Tables same;
                         // The same text gives the same bytes, and the modification time is put
                         // back afterwards. The identity must still differ, because the save put a
                         // new file in place of the one seen.
                         LearnText(kWorkedExampleText, same.first, same.mid, same.last);
                         ASSERT_TRUE(Save(p, same).ok);
                         SetModificationTime(p, when);
                         ASSERT_EQ(ReadBytes(p), kWorkedExample);
                     },
                     false},
        IdentityCase{"WrittenInPlaceLonger",
                     [](const QString& p) {
                         const timespec when = ModificationTime(p);
                         WriteBytes(p, kWorkedExample + "x\n---\n---\n");
                         // With the modification time set back, the greater size still has to give
                         // the change away.
                         SetModificationTime(p, when);
                     },
                     false},
        IdentityCase{"Touched",
                     [](const QString& p) {
                         timespec when = ModificationTime(p);
                         // Moves the time by one nanosecond where it can. The remainder keeps the
                         // value valid: 999,999,999 plus one becomes 0, while 1,000,000,000 would
                         // be refused by utimensat.
                         when.tv_nsec = (when.tv_nsec + 1) % 1000000000;
                         SetModificationTime(p, when);
                     },
                     false},
        IdentityCase{"Removed", [](const QString& p) { QFile::remove(p); }, false}),
    [](const testing::TestParamInfo<IdentityCase>& p) { return p.param.name; });

TEST(FileIdentity, OfNoFileAndThroughALink) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/parrotix.dat");
    const CFileIdentity none = CFileIdentity::OfPath(path);
    EXPECT_FALSE(none.Exists());
    // Absence equals absence, so a path that had no file and still has none counts as unchanged.
    // Once an empty file appears there, it no longer does.
    EXPECT_TRUE(CFileIdentity::OfPath(path).SameAs(none));
    WriteBytes(path, "");
    EXPECT_FALSE(CFileIdentity::OfPath(path).SameAs(none));

    const QString link = dir.path() + QStringLiteral("/link.dat");
    ASSERT_TRUE(QFile::link(path, link));
    EXPECT_TRUE(CFileIdentity::OfPath(link).SameAs(CFileIdentity::OfPath(path)));
    // What the loader read is what the path names.
    Tables t;
    // The identity handed back by the loader must match one taken from the real path, even though
    // the load went through a link.
    const LoadResult loaded = Load(link, t);
    EXPECT_TRUE(loaded.seen.SameAs(CFileIdentity::OfPath(path)));
    // A path that cannot be looked at is never taken for the file seen.
    QFile::remove(path);
    // The other link still points to path, so this closes a loop and looking up path fails for a
    // reason other than absence. Two such failures are not equal to each other, unlike the two
    // absences above.
    ASSERT_TRUE(QFile::link(link, path));
    EXPECT_FALSE(CFileIdentity::OfPath(path).SameAs(CFileIdentity::OfPath(path)));
}

// Asks the save to keep the old file under a backup name, which comes back in keptAs.
SaveResult SaveKeeping(const QString& path, const Tables& t) {
    return SaveMemoryFile(path, t.first, t.mid, t.last, {.keepOldFile = true});
}

// Not a memory file, although its second line begins with FIRSTWORDS. A backup has to give back
// exactly these bytes.
const std::string kForeign = "Dear diary,\nFIRSTWORDS of today\n";

// Names that are taken before the save, and the backup name it should then choose. The name in
// keptAs is given without its directory.
struct KeepCase {
    const char* name;
    // Names already taken beside the memory file, made before the save.
    std::function<void(const QString& dir)> prepare;
    QString keptAs;
};

void PrintTo(const KeepCase& c, std::ostream* os) {
    *os << c.name;
}

class KeepCases : public testing::TestWithParam<KeepCase> {};

TEST_P(KeepCases, KeepTheOldFileByteForByteUnderAFreeName) {
    const KeepCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = FileWith(dir.path(), kForeign);
    c.prepare(dir.path());
    const QStringList before = Listing(dir.path());
    std::map<QString, std::string> taken;
    for (const QString& name : before) {
        // Folders and links that lead nowhere have no bytes to compare, so only regular files are
        // recorded. The memory file is among them and is passed over below, because the save
        // replaces it.
        if (QFileInfo(dir.path() + QLatin1Char('/') + name).isFile())
            taken[name] = ReadBytes(dir.path() + QLatin1Char('/') + name);
    }

    Tables t;
    LearnText(kWorkedExampleText, t.first, t.mid, t.last);
    const SaveResult saved = SaveKeeping(path, t);
    ASSERT_TRUE(saved.ok) << saved.error.toStdString();
    EXPECT_EQ(saved.keptAs, c.keptAs);
    EXPECT_EQ(ReadBytes(dir.path() + QLatin1Char('/') + c.keptAs), kForeign);
    EXPECT_EQ(ReadBytes(path), kWorkedExample);
    // Exactly one name may be added. Sorting is needed because it need not belong last:
    // parrotix.dat.bak.2 comes before parrotix.dat.bak.3.
    QStringList after = before + QStringList{c.keptAs};
    after.sort();
    EXPECT_EQ(Listing(dir.path()), after);
    for (const auto& [name, bytes] : taken) {
        if (name != QStringLiteral("parrotix.dat")) {
            EXPECT_EQ(ReadBytes(dir.path() + QLatin1Char('/') + name), bytes) << name.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    MemoryStore, KeepCases,
    testing::Values(
        KeepCase{"FirstName", [](const QString&) {}, QStringLiteral("parrotix.dat.bak")},
        KeepCase{"NextNameAfterAFile",
                 [](const QString& d) { WriteBytes(d + QStringLiteral("/parrotix.dat.bak"), "1"); },
                 QStringLiteral("parrotix.dat.bak.1")},
        KeepCase{"NextNamesAfterAFolderAndALinkToNothing",
                 [](const QString& d) {
                     QDir(d).mkdir(QStringLiteral("parrotix.dat.bak"));
                     // An existence check that follows links would call this name free. With .bak
                     // a folder, .bak.1 this link and .bak.3 a file, the first free name is
                     // .bak.2.
                     QFile::link(d + QStringLiteral("/none"),
                                 d + QStringLiteral("/parrotix.dat.bak.1"));
                     WriteBytes(d + QStringLiteral("/parrotix.dat.bak.3"), "3");
                 },
                 QStringLiteral("parrotix.dat.bak.2")}),
    [](const testing::TestParamInfo<KeepCase>& p) { return p.param.name; });

TEST(MemoryStore, KeepingBesideTheRealFileOfALink) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("real")));
    const QString real = dir.path() + QStringLiteral("/real/memory.txt");
    WriteBytes(real, kForeign);
    const QString link = dir.path() + QStringLiteral("/parrotix.dat");
    ASSERT_TRUE(QFile::link(real, link));
    Tables t;
    const SaveResult saved = SaveKeeping(link, t);
    ASSERT_TRUE(saved.ok) << saved.error.toStdString();
    // The backup takes the name and directory of the real file, not those of the link: memory.txt
    // becomes memory.txt.bak inside "real".
    EXPECT_EQ(saved.keptAs, QStringLiteral("memory.txt.bak"));
    EXPECT_EQ(ReadBytes(real + QStringLiteral(".bak")), kForeign);
    // The tables are empty, so the new file consists of the three headings alone.
    EXPECT_EQ(ReadBytes(link), "FIRSTWORDS\nMIDWORDS\nLASTWORDS\n");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

TEST(MemoryStore, NothingToKeepWhenThereIsNoOldFile) {
    QTemporaryDir dir;
    Tables t;
    // Asking to keep a file that does not exist is no error: the save goes ahead, and keptAs stays
    // empty.
    const SaveResult saved = SaveKeeping(dir.path() + QStringLiteral("/parrotix.dat"), t);
    ASSERT_TRUE(saved.ok);
    EXPECT_EQ(saved.keptAs, QString());
    EXPECT_EQ(Listing(dir.path()), QStringList{"parrotix.dat"});
}

// Either way the old file ends as it was, under its own name alone.
TEST(MemoryStore, AFailedKeepOrAFailedSaveAfterItChangesNothing) {
    QTemporaryDir dir;
    // One character short of the longest file name: there is no room for ".bak".
    const QString path =
        dir.path() + QLatin1Char('/') + QString(250, QLatin1Char('m')) + QStringLiteral(".dat");
    WriteBytes(path, kForeign);
    Tables t;
    LearnText(Genesis(), t.first, t.mid, t.last);
    // The name has 254 characters, and ".bak" would make it 258, over the usual limit of 255.
    // Since the keep fails, the save must stop there instead of replacing the only copy.
    SaveResult saved = SaveKeeping(path, t);
    EXPECT_FALSE(saved.ok);
    EXPECT_NE(saved.error.toStdString().find("Cannot keep the old file: File name too long"),
              std::string::npos)
        << saved.error.toStdString();
    EXPECT_EQ(ReadBytes(path), kForeign);
    EXPECT_EQ(Listing(dir.path()), QStringList{QFileInfo(path).fileName()});

    // Here the backup name is free and short enough, and it is the write after it that hits the
    // limit. The backup must then be undone, so no .bak may be left in the listing.
    const QString memory = FileWith(dir.path(), kForeign);
    {
        const CFileSizeLimit limit(4096);
        ASSERT_TRUE(limit.Ok());
        saved = SaveKeeping(memory, t);
    }
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(ReadBytes(memory), kForeign);
    EXPECT_EQ(Listing(dir.path()), (QStringList{QFileInfo(path).fileName(), "parrotix.dat"}));
}

// QSaveFile refuses to replace a file that its user may not write; a kept one is replaced all
// the same where the folder may be written. A failed save leaves it alone under its one name.
TEST(MemoryStore, AKeptFileThatMayNotBeWrittenIsReplaced) {
    QTemporaryDir dir;
    const QString path = FileWith(dir.path(), kForeign);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    // Root is not held back by file modes, so a file with mode 0 would refuse it nothing. The test
    // therefore acts as an ordinary user, and is skipped where that user cannot reach the
    // directory.
    test::CUnprivileged user(dir.path().toStdString());
    if (!user.Ok())
        GTEST_SKIP() << "run as root, and the user nobody cannot reach the temporary folder";
    Tables t;
    LearnText(kWorkedExampleText, t.first, t.mid, t.last);
    {
        // Even an empty memory file takes 30 bytes for its three headings, so 16 makes any save
        // fail.
        const CFileSizeLimit limit(16);
        ASSERT_TRUE(limit.Ok());
        EXPECT_FALSE(SaveKeeping(path, t).ok);
    }
    EXPECT_EQ(Listing(dir.path()), QStringList{"parrotix.dat"});

    const SaveResult saved = SaveKeeping(path, t);
    ASSERT_TRUE(saved.ok) << saved.error.toStdString();
    EXPECT_EQ(saved.keptAs, QStringLiteral("parrotix.dat.bak"));
    EXPECT_EQ(ReadBytes(path), kWorkedExample);
    EXPECT_EQ(Listing(dir.path()), (QStringList{"parrotix.dat", "parrotix.dat.bak"}));
    // Gives the permission bits, or ~0u if stat fails. The mask keeps real modes at 07777 or
    // below, so a failed lookup cannot pass for one.
    const auto mode = [](const QString& file) {
        struct stat st {};
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_mode & 07777 : ~0u;
    };
    // What any new file there gets.
    const QString probe = dir.path() + QStringLiteral("/probe");
    // Made after the listing was checked, so it does not disturb it. The new memory file must have
    // the mode of a freshly made file and not take over mode 0 from the one it replaced.
    WriteBytes(probe, "");
    EXPECT_EQ(mode(path), mode(probe));
    // Changing the mode below takes the owner of the file or root, so the test first returns to
    // the user who created it.
    user.Leave();
    // Kept as it was; its owner may read it to see.
    const QString kept = dir.path() + QStringLiteral("/parrotix.dat.bak");
    EXPECT_EQ(mode(kept), 0u);
    ASSERT_EQ(::chmod(QFile::encodeName(kept).constData(), 0400), 0);
    EXPECT_EQ(ReadBytes(kept), kForeign);
}

// The hook that the dialog's tests use to make a memory file fail partway.
TEST(MemoryStore, AReadFailingPartwayKeepsWhatCameBefore) {
    QTemporaryDir dir;
    const QString path = FileWith(dir.path(), kWorkedExample);
    // The cut falls right before the second heading, so the first section arrives whole and
    // nothing of the second does. The value is signed because -1 turns the hook off.
    FailMemoryReadsAfterForTesting(static_cast<long long>(kWorkedExample.find("MIDWORDS")));
    Tables t;
    const LoadResult loaded = Load(path, t);
    // Turned off before anything is checked, since the hook would otherwise also act on loads in
    // later tests.
    FailMemoryReadsAfterForTesting(-1);
    EXPECT_EQ(loaded.status, LoadStatus::ReadError);
    EXPECT_EQ(loaded.error, QStringLiteral("Input/output error"));
    // The entry read before the failure stays: "The" followed by cat and dog. The table for the
    // section never reached is empty.
    EXPECT_EQ(Dump(t.first), (TableDump{{"The", {"cat", "dog"}}}));
    EXPECT_EQ(t.mid.GetCount(), 0);
}
} // namespace
} // namespace parrotix
