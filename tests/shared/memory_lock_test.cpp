/*
 * Checks that CMemoryLock lets in one holder at a time, whether the rivals are objects in one
 * process, threads, other processes or Qt's own QLockFile. Most tests take the lock on a path in a
 * fresh temporary folder, let a second party try, and then read Lock's result together with
 * TimedOut and ErrorString to tell a wait that ran out from an error. CLockHolder runs a callback
 * in another process that has the lock, so the tests can release it, kill it or stop it there. A
 * listing of the folder at the end shows whether the ".lock" file went away.
 */
#include "files.h"
#include "lock_holder.h"
#include "memory_lock.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace parrotix {
namespace {

using test::CLockHolder;
using test::Listing;
using test::WriteBytes;

// Reads this process's thread count from the kernel's status text: a line such as "Threads:\t3"
// gives 3 once the 8 characters of the label and the white space are cut off. Returns -1 if the
// file cannot be opened or has no such line.
int ThreadCount() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

TEST(MemoryLock, IsExclusiveUntilUnlockedAndLeavesNoFile) {
    QTemporaryDir dir;
    // The folder "sub" does not exist yet, so taking the lock has to work without the caller
    // making it first.
    const QString path = dir.path() + QStringLiteral("/sub/parrotix.dat");
    CMemoryLock first(path);
    // Both objects live in one process, so the lock has to tell objects apart and not just
    // processes.
    CMemoryLock second(path);
    ASSERT_TRUE(first.Lock(0)) << first.ErrorString().toStdString();
    EXPECT_EQ(first.LockPath(), QFileInfo(path).absoluteFilePath() + QStringLiteral(".lock"));
    EXPECT_FALSE(second.Lock(0));
    EXPECT_TRUE(second.TimedOut());
    // Counted after the attempt with no wait and before the one of 50 ms, so a helper thread that
    // outlived the wait would show up as a difference.
    const int threads = ThreadCount();
    EXPECT_FALSE(second.Lock(50));
    EXPECT_TRUE(second.TimedOut());
    EXPECT_FALSE(second.ErrorString().isEmpty());
    // A wait that gave up leaves nothing running that could take the lock later.
    EXPECT_EQ(ThreadCount(), threads);
    first.Unlock();
    // The object that timed out twice is used again here: a failed Lock must not spoil the next
    // one.
    EXPECT_TRUE(second.Lock(5000));
    second.Unlock();
    EXPECT_EQ(Listing(dir.path() + QStringLiteral("/sub")), QStringList{});
}

TEST(MemoryLock, AWaitingLockGetsItWhenTheHolderReleasesIt) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/parrotix.dat");
    CLockHolder holder(path, [](CMemoryLock& lock) {
        usleep(200 * 1000);
        lock.Unlock();
        // Still alive, so only the release can let the parent in.
        sleep(30);
    });
    CMemoryLock lock(path);
    // The times are chosen to fit together: the holder releases after 200 ms and lives for about
    // 30 s more, while this wait ends at 20 s. Success therefore cannot come from the holder's
    // exit.
    EXPECT_TRUE(lock.Lock(20000)) << lock.ErrorString().toStdString();
}

TEST(MemoryLock, TheKernelReleasesTheLockOfAKilledHolder) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/parrotix.dat");
    CLockHolder holder(path, [](CMemoryLock&) { raise(SIGKILL); });
    // Death by SIGKILL runs no destructor and no Unlock, so the lock file stays behind. The next
    // check makes sure of that, or the final Lock would prove nothing about left-over files.
    ASSERT_TRUE(WIFSIGNALED(holder.Reap()));
    ASSERT_TRUE(QFile::exists(path + QStringLiteral(".lock")));
    CMemoryLock lock(path);
    EXPECT_TRUE(lock.Lock(0)) << lock.ErrorString().toStdString();
}

// Whatever a lock file holds, only a live holder of the kernel's lock blocks.
TEST(MemoryLock, ALeftOverLockFileNeverBlocks) {
    const std::string contents[] = {
        "",
        // The id of a live process that has nothing to do with the memory file.
        std::to_string(getppid()) + "\n",
        // Written on another host.
        "4242\nparrotix-cli\nelsewhere.example\n",
        "garbage \x01\x02",
    };
    // Each content gets its own folder, so what one round does to its lock file cannot help the
    // next.
    for (const std::string& content : contents) {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/parrotix.dat");
        WriteBytes(path + QStringLiteral(".lock"), content);
        CMemoryLock lock(path);
        EXPECT_TRUE(lock.Lock(0)) << content << ": " << lock.ErrorString().toStdString();
    }
}

TEST(MemoryLock, AStoppedHolderIsNamedToTheWaiterAndTheWaitEnds) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/parrotix.dat");
    CLockHolder holder(path, [](CMemoryLock&) {
        // A stopped process keeps its kernel locks but cannot release them. The sleep matters if
        // something continues the process: it then still holds the lock for a while.
        raise(SIGSTOP);
        sleep(30);
    });
    CMemoryLock lock(path);
    std::vector<long long> named;
    // The wait lasts up to 400 ms and the notice is due after 100 ms. The holder's id must arrive
    // exactly once, although the wait goes on for about 300 ms after it.
    EXPECT_FALSE(lock.Lock(
        400, [&](long long pid) { named.push_back(pid); }, 100));
    EXPECT_TRUE(lock.TimedOut());
    EXPECT_EQ(named, std::vector<long long>{holder.Pid()});

    // The wait that gave up takes nothing: once the holder is gone the lock is free.
    holder.Kill();
    CMemoryLock again(path);
    EXPECT_TRUE(again.Lock(5000)) << again.ErrorString().toStdString();
    // No notice when the lock came in time.
    again.Unlock();
    named.clear();
    // A notice delay of 0 is the strictest case: even then a lock that is free at the first try
    // must not call back.
    EXPECT_TRUE(lock.Lock(
        5000, [&](long long pid) { named.push_back(pid); }, 0));
    EXPECT_EQ(named, std::vector<long long>{});
}

TEST(MemoryLock, EveryNameOfTheMemoryFileSharesOneLock) {
    QTemporaryDir dir;
    // Just the folder is made, not the memory file, so both links point at a file that does not
    // exist. The chain link2.dat, link.dat, real/parrotix.dat must still be followed to its end.
    const QString real = dir.path() + QStringLiteral("/real/parrotix.dat");
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/real")));
    const QString link = dir.path() + QStringLiteral("/link.dat");
    const QString linkToLink = dir.path() + QStringLiteral("/link2.dat");
    ASSERT_TRUE(QFile::link(real, link));
    ASSERT_TRUE(QFile::link(QStringLiteral("link.dat"), linkToLink));
    CMemoryLock first(linkToLink);
    ASSERT_TRUE(first.Lock(0)) << first.ErrorString().toStdString();
    // The temporary folder may itself be reached through a link, so the expected path starts from
    // its canonical form.
    EXPECT_EQ(first.LockPath(), QFileInfo(dir.path()).canonicalFilePath() +
                                    QStringLiteral("/real/parrotix.dat.lock"));
    for (const QString& other : {real, link, dir.path() + QStringLiteral("/real/../link.dat")}) {
        CMemoryLock second(other);
        EXPECT_FALSE(second.Lock(0)) << other.toStdString();
    }
}

// The QLockFile of an older Parrotix on the same lock file and this lock wait for each other.
TEST(MemoryLock, AnOlderProgramsQLockFileAndThisLockExcludeEachOther) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/parrotix.dat");
    QLockFile older(path + QStringLiteral(".lock"));
    // Zero turns off expiry by age, so the older lock cannot be taken over just because time has
    // passed.
    older.setStaleLockTime(0);
    {
        // No Unlock is called in this block: the destructor has to release the lock, or the
        // tryLock after the block would fail.
        CMemoryLock lock(path);
        ASSERT_TRUE(lock.Lock(0));
        EXPECT_FALSE(older.tryLock(100));
        EXPECT_EQ(older.error(), QLockFile::LockFailedError);
        // QLockFile takes this file for stale, since it names no program (parrotix-cli names
        // none either), but removes only a file it can flock.
        EXPECT_FALSE(older.removeStaleLockFile());
        EXPECT_TRUE(QFile::exists(lock.LockPath()));
    }
    ASSERT_TRUE(older.tryLock(1000));
    CMemoryLock lock(path);
    // Now the roles are swapped: QLockFile holds the file and this lock has to wait, then gets in
    // with the same object once it is released.
    EXPECT_FALSE(lock.Lock(100));
    EXPECT_TRUE(lock.TimedOut());
    older.unlock();
    EXPECT_TRUE(lock.Lock(5000)) << lock.ErrorString().toStdString();
}

// Nothing to wait for: a wait would time out, an error comes at once.
TEST(MemoryLock, APathThatCannotBeALockFailsAtOnce) {
    // Puts a folder, a FIFO or a link into a missing folder where the lock file should be.
    const std::function<void(const QString&)> makes[] = {
        [](const QString& lock) { QDir().mkdir(lock); },
        [](const QString& lock) { mkfifo(QFile::encodeName(lock).constData(), 0600); },
        [](const QString& lock) { QFile::link(QStringLiteral("/nonexistent/dir/x"), lock); },
    };
    for (const auto& make : makes) {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/parrotix.dat");
        make(path + QStringLiteral(".lock"));
        CMemoryLock lock(path);
        // The minute allowed here is not meant to pass. TimedOut being false shows that the
        // failure was seen as an error and not as a busy lock.
        EXPECT_FALSE(lock.Lock(60000));
        EXPECT_FALSE(lock.TimedOut());
        EXPECT_FALSE(lock.ErrorString().isEmpty());
    }
    // An empty path names no file, and /proc/self is a folder in which no lock file can be
    // created.
    for (const QString& path : {QString(), QStringLiteral("/proc/self/loop")}) {
        CMemoryLock lock(path);
        EXPECT_FALSE(lock.Lock(60000));
        EXPECT_FALSE(lock.TimedOut());
    }
}

TEST(MemoryLock, ASymlinkLoopIsAnError) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/parrotix.dat");
    // The link's target is its own path, so following it never reaches a file.
    ASSERT_TRUE(QFile::link(path, path));
    CMemoryLock lock(path);
    EXPECT_FALSE(lock.Lock(60000));
    EXPECT_FALSE(lock.TimedOut());
    EXPECT_NE(lock.ErrorString().toStdString().find("symbolic links"), std::string::npos)
        << lock.ErrorString().toStdString();
    // The loop must be found before a lock file is made, so the link is still alone in the folder.
    EXPECT_EQ(Listing(dir.path()), QStringList{"parrotix.dat"});
}

// Many waiters, released one after another, each get the lock alone.
TEST(MemoryLock, WaitersTakeTurns) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/parrotix.dat");
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                // Every round makes a new object, giving 8 × 20 = 160 turns. Since a released lock
                // leaves no file, waiters also meet the moment when the file they are after
                // disappears.
                CMemoryLock lock(path);
                if (!lock.Lock(30000)) {
                    ++failures;
                    continue;
                }
                // Counts the threads between Lock and Unlock. With one holder at a time each sees
                // 1; a second one inside would see 2 and raise the maximum.
                const int now = ++inside;
                most = std::max(most.load(), now);
                // Staying inside for a moment gives a wrongly admitted thread time to overlap.
                usleep(200);
                --inside;
                lock.Unlock();
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(most, 1);
    EXPECT_EQ(Listing(dir.path()), QStringList{});
}

} // namespace
} // namespace parrotix
