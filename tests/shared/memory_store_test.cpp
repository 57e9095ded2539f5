#include "learner.h"
#include "memory_store.h"
#include "table_dump.h"
#include "test_files.h"

#include <QDateTime>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace parrotix {
namespace {

using test::Dump;
using test::Listing;
using test::ReadBytes;
using test::TableDump;
using test::Tables;
using test::WriteBytes;

const std::string kWorkedExample = "FIRSTWORDS\nThe\n---\ncat\ndog\n---\n"
                                   "MIDWORDS\ncat\n---\nsat\n---\ndog\n---\nran\n---\n"
                                   "LASTWORDS\nsat\n---\n---\nran\n---\n---\n";

std::string Genesis() {
    return ReadBytes(QStringLiteral(PARROTIX_TEST_DATA "/genesis.txt"));
}

LoadResult Load(const QString& path, Tables& t) {
    return LoadMemoryFile(path, t.first, t.mid, t.last);
}

SaveResult Save(const QString& path, const Tables& t) {
    return SaveMemoryFile(path, t.first, t.mid, t.last);
}

TEST(MemoryPath, LivesUnderTheDataHomeAndIsCreatedByTheFirstSave) {
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    ASSERT_FALSE(dataHome.isEmpty());
    const QString path = DefaultMemoryPath();
    EXPECT_EQ(path, dataHome + QStringLiteral("/parrotix/parrotix.dat"));
    EXPECT_EQ(path, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                        QStringLiteral("/parrotix/parrotix.dat"));

    QDir(dataHome + QStringLiteral("/parrotix")).removeRecursively();
    Tables t;
    LearnText("The cat sat. The dog ran", t.first, t.mid, t.last);
    const SaveResult saved = Save(path, t);
    ASSERT_TRUE(saved.ok) << saved.error.toStdString();
    EXPECT_EQ(ReadBytes(path), kWorkedExample);
}

struct LoadCase {
    const char* name;
    // Makes the file to load in the given directory and returns its path.
    std::function<QString(const QString& dir)> make;
    LoadStatus status;
    TableDump first;
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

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
    if (c.status == LoadStatus::CannotOpen || c.status == LoadStatus::ReadError) {
        EXPECT_FALSE(result.error.isEmpty());
    }
    if (c.status != LoadStatus::ReadError) {
        EXPECT_EQ(Dump(t.first), c.first);
    }
}

INSTANTIATE_TEST_SUITE_P(
    MemoryStore, LoadCases,
    testing::Values(
        LoadCase{"Missing",
                 [](const QString& d) { return d + QStringLiteral("/none.dat"); },
                 LoadStatus::CannotOpen,
                 {}},
        LoadCase{"Directory", [](const QString& d) { return d; }, LoadStatus::CannotOpen, {}},
        LoadCase{"Fifo",
                 [](const QString& d) {
                     const QString path = d + QStringLiteral("/fifo");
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
    const QString path = dir.path() + QStringLiteral("/deeper/still/parrotix.dat");
    Tables t;
    LearnText(Genesis(), t.first, t.mid, t.last);
    const SaveResult saved = Save(path, t);
    ASSERT_TRUE(saved.ok) << saved.error.toStdString();

    Tables back;
    ASSERT_EQ(Load(path, back).status, LoadStatus::Loaded);
    EXPECT_EQ(Dump(back.first), Dump(t.first));
    EXPECT_EQ(Dump(back.mid), Dump(t.mid));
    EXPECT_EQ(Dump(back.last), Dump(t.last));
    EXPECT_EQ(Listing(QFileInfo(path).absolutePath()), QStringList{"parrotix.dat"});
}

// A writer that truncated the file in place would change what the other name sees too.
TEST(MemoryStore, SaveReplacesTheFileInsteadOfRewritingIt) {
    QTemporaryDir dir;
    const QString path = FileWith(dir.path(), kWorkedExample);
    const QString other = dir.path() + QStringLiteral("/other-name");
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
    explicit CFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_old;
        lowered.rlim_cur = bytes;
        m_ok = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~CFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;
    bool Ok() const { return m_ok; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_ok = false;
};

struct SaveFailure {
    const char* name;
    // Returns the path to save to; the old file to keep is written by the test.
    std::function<QString(const QString& dir)> make;
    rlim_t fileSizeLimit;                     // 0 for none
    std::size_t textSize = std::string::npos; // how much of the fixture to learn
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
    const QStringList before = Listing(dir.path());

    Tables t;
    LearnText(Genesis().substr(0, c.textSize), t.first, t.mid, t.last);
    SaveResult saved{true, {}};
    if (c.fileSizeLimit != 0) {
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

INSTANTIATE_TEST_SUITE_P(
    MemoryStore, SaveFailures,
    testing::Values(
        SaveFailure{"WriteBeyondFileSizeLimit",
                    [](const QString& d) { return d + QStringLiteral("/parrotix.dat"); }, 4096},
        // Small enough to sit in the device's write buffer until the commit flushes it.
        SaveFailure{"BufferedWriteBeyondFileSizeLimit",
                    [](const QString& d) { return d + QStringLiteral("/parrotix.dat"); }, 1000,
                    3000},
        SaveFailure{"TargetIsADirectory",
                    [](const QString& d) {
                        QDir(d).mkdir(QStringLiteral("memory"));
                        return d + QStringLiteral("/memory");
                    },
                    0},
        SaveFailure{"ParentIsAFile",
                    [](const QString& d) { return d + QStringLiteral("/parrotix.dat/inner.dat"); },
                    false}),
    [](const testing::TestParamInfo<SaveFailure>& p) { return p.param.name; });

TEST(MemoryLock, IsExclusiveUntilUnlocked) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/sub/parrotix.dat");
    CMemoryLock first(path);
    CMemoryLock second(path);
    ASSERT_TRUE(first.Lock(0));
    EXPECT_FALSE(second.Lock(50));
    EXPECT_FALSE(second.ErrorString().isEmpty());
    first.Unlock();
    EXPECT_TRUE(second.Lock(0));
}

// Runs body in a child process and returns its pid.
template <class Body> pid_t Spawn(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    return pid;
}

TEST(MemoryLock, AWaitingLockGetsItWhenTheHolderReleasesIt) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/parrotix.dat");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = Spawn([&] {
        CMemoryLock lock(path);
        const char ok = lock.Lock(0) ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        usleep(200 * 1000);
        lock.Unlock();
        // Still alive, so only the release can let the parent in, not staleness.
        sleep(6);
    });
    ASSERT_GT(holder, 0);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    CMemoryLock lock(path);
    EXPECT_TRUE(lock.Lock(5000));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

TEST(MemoryLock, ALockLeftByAKilledProcessIsTakenOver) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/parrotix.dat");
    const pid_t holder = Spawn([&] {
        CMemoryLock lock(path);
        if (lock.Lock(0))
            raise(SIGKILL);
    });
    ASSERT_GT(holder, 0);
    int status = 0;
    waitpid(holder, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(QFile::exists(path + QStringLiteral(".lock")));

    CMemoryLock lock(path);
    EXPECT_TRUE(lock.Lock(2000)) << lock.ErrorString().toStdString();
}

// A process killed between creating the lock file and writing its id leaves it empty.
TEST(MemoryLock, AnEmptyLockIsTakenOverOnlyOnceItIsOld) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/parrotix.dat");
    const QString lockPath = path + QStringLiteral(".lock");
    WriteBytes(lockPath, "");
    CMemoryLock lock(path);
    // It may be a lock whose owner is writing its id at this moment.
    EXPECT_FALSE(lock.Lock(0));

    QFile file(lockPath);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                                 QFileDevice::FileModificationTime));
    file.close();
    EXPECT_TRUE(lock.Lock(1000)) << lock.ErrorString().toStdString();
    EXPECT_NE(ReadBytes(lockPath), "");
}

} // namespace
} // namespace parrotix
