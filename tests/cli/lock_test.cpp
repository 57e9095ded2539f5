// parrotix-cli behind another program that holds the memory file: it waits asleep, says so,
// gives up when told to, and never waits for a holder that is gone.
#include "cli_runner.h"
#include "files.h"
#include "fixtures.h"
#include "lock_holder.h"
#include "memory_lock.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace parrotix::test {
namespace {

// Reads standard error of a running learn until it holds text, or the run ends, or a minute
// has passed.
bool WaitForError(QProcess& run, const std::string& text, std::string& err) {
    // The clock bounds the whole wait, however often output arrives in between.
    QElapsedTimer clock;
    clock.start();
    // The text is sought in everything read so far, so a message split between two reads is still
    // found. The caller's err keeps what was read, and the caller can append the rest once the run
    // has ended.
    while (err.find(text) == std::string::npos) {
        if (run.state() == QProcess::NotRunning || clock.hasExpired(60000))
            return false;
        // The 100 ms limit brings the loop back to the state and clock checks even when the run
        // writes nothing.
        run.waitForReadyRead(100);
        err += run.readAllStandardError().toStdString();
    }
    return true;
}

// The notice must name the process that holds the lock, so each caller passes the pid it expects
// there.
std::string Waiting(pid_t holder) {
    return "waiting for another Parrotix program (process " + std::to_string(holder) + ")";
}

// A stopped process is alive but runs no code, so it cannot let go of the lock by itself. The
// first run has a time limit and must fail with exit code 3; the second has none and must outlast
// the holder.
TEST(CliLock, BehindAStoppedHolderItSaysSoAndGivesUpWhenTold) {
    CMemoryDir dir;
    dir.File(QStringLiteral("parrotix.dat"), kWorkedExample);
    CLockHolder holder(dir.Memory());
    holder.Signal(SIGSTOP);

    const CliRun timedOut = RunCli(
        dir.MemoryArg() + QStringList{"learn", "--lock-timeout", "1.5", "-"}, Stdin("A bird sang"));
    EXPECT_EQ(timedOut.exitCode, 3);
    EXPECT_NE(timedOut.err.find(Waiting(holder.Pid())), std::string::npos) << timedOut.err;
    EXPECT_NE(timedOut.err.find("parrotix.dat.lock: another Parrotix program still uses the "
                                "memory file after 1.5 s"),
              std::string::npos)
        << timedOut.err;
    // A run that gave up must leave the memory file as it was, byte for byte.
    EXPECT_EQ(ReadBytes(dir.Memory()), kWorkedExample);

    // Without a timeout it waits, and learns once the holder is gone.
    QProcess learn;
    StartCli(learn, dir.MemoryArg() + QStringList{"learn", dir.File("bird.txt", "A bird sang")});
    std::string err;
    // Only after this notice is it certain that the learn met the held lock; killing the holder
    // earlier could let it find the lock free.
    ASSERT_TRUE(WaitForError(learn, Waiting(holder.Pid()), err)) << err;
    holder.Kill();
    ASSERT_TRUE(learn.waitForFinished(60000));
    // The rest of the output is added so that the check below covers the whole run.
    err += learn.readAllStandardError().toStdString();
    EXPECT_EQ(learn.exitCode(), 0) << err;
    // Said once.
    EXPECT_EQ(err.find("waiting"), err.rfind("waiting")) << err;
    EXPECT_NE(ReadBytes(dir.Memory()).find("bird"), std::string::npos);
}

TEST(CliLock, ZeroTimeoutFailsAtOnceAndAFreeLockNeedsNoWord) {
    CMemoryDir dir;
    dir.File(QStringLiteral("parrotix.dat"), kWorkedExample);
    {
        // The holder lives only within this block, so the same command after it finds the lock
        // free.
        CLockHolder holder(dir.Memory());
        const CliRun run = RunCli(dir.MemoryArg() + QStringList{"learn", "--lock-timeout", "0"},
                                  Stdin("A bird sang"));
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_NE(run.err.find("still uses the memory file"), std::string::npos) << run.err;
        // With a timeout of 0 there is no wait, so no notice of one may appear.
        EXPECT_EQ(run.err.find("waiting"), std::string::npos) << run.err;
        EXPECT_EQ(ReadBytes(dir.Memory()), kWorkedExample);
    }
    const CliRun run =
        RunCli(dir.MemoryArg() + QStringList{"learn", "--lock-timeout", "0"}, Stdin("A bird sang"));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

// No memory file is put in the folder here, so the last check compares a file that the learn
// itself had to create.
TEST(CliLock, AHolderKilledWhileHoldingBlocksNoOne) {
    CMemoryDir dir;
    // SIGKILL cannot be caught, so the holder ends inside the callback without running any code
    // that would release the lock or remove its file.
    CLockHolder holder(dir.Memory(), [](CMemoryLock&) { raise(SIGKILL); });
    ASSERT_GT(holder.Pid(), 0);
    ASSERT_TRUE(WIFSIGNALED(holder.Reap()));
    // The lock file must have been left behind, or the run below would show only that a missing
    // lock is free.
    ASSERT_TRUE(QFile::exists(dir.Memory() + QStringLiteral(".lock")));

    // With a timeout of 0, any wait for the dead holder would end in failure instead of exit code
    // 0.
    const CliRun run = RunCli(dir.MemoryArg() + QStringList{"learn", "--lock-timeout", "0"},
                              Stdin(kWorkedExampleText));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadBytes(dir.Memory()), kWorkedExample);
}

// No permission to make the lock file in the memory file's folder: an error at once, not a
// wait. As root, the run drops to an unprivileged user, for whom the folder is read-only.
TEST(CliLock, NoPermissionToMakeTheLockFailsAtOnce) {
    CMemoryDir dir;
    dir.File(QStringLiteral("parrotix.dat"), kWorkedExample);
    // The folder can be entered and listed but not written to. The bits for others matter when the
    // test runs as root, since the run then uses a user who does not own the folder.
    ASSERT_TRUE(QFile::setPermissions(dir.Dir(), QFile::ReadOwner | QFile::ExeOwner |
                                                     QFile::ReadOther | QFile::ExeOther));
    QProcess learn;
    // The 600 s timeout is far longer than the 60 s allowed below for the run to finish, so a
    // learn that waited instead of failing at once would fail the test.
    const QStringList arguments =
        dir.MemoryArg() + QStringList{"learn", "--lock-timeout", "600", "-"};
    // Permission bits do not stop root, so without the change of user the lock file could be made.
    if (geteuid() == 0) {
        learn.setProgram(QStringLiteral("setpriv"));
        learn.setArguments(QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                       QStringLiteral(PARROTIX_CLI)} +
                           arguments);
    } else {
        learn.setProgram(QStringLiteral(PARROTIX_CLI));
        learn.setArguments(arguments);
    }
    learn.start();
    ASSERT_TRUE(learn.waitForStarted());
    learn.write("A bird sang");
    // Closing the channel gives the learn its end of input; with "-" it would otherwise go on
    // waiting for more text.
    learn.closeWriteChannel();
    ASSERT_TRUE(learn.waitForFinished(60000));
    const std::string err = learn.readAllStandardError().toStdString();
    EXPECT_EQ(learn.exitCode(), 3) << err;
    EXPECT_NE(err.find("parrotix.dat.lock: cannot lock the memory file: Permission denied"),
              std::string::npos)
        << err;
    EXPECT_EQ(ReadBytes(dir.Memory()), kWorkedExample);
    // Neither a lock file nor any other new file may be there.
    EXPECT_EQ(Listing(dir.Dir()), QStringList{"parrotix.dat"});
    // Files in a folder can be deleted only with write permission on it, so that is given back for
    // the clean-up.
    QFile::setPermissions(dir.Dir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// User and system time a running process has used so far, from /proc; -1 where unreadable.
double CpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The name in parentheses may hold spaces; the fields after it may not.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = fields[11].toDouble() + fields[12].toDouble();
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A learn that polled would burn its wait; one asleep in the kernel uses nothing meanwhile.
// Only the wait itself is measured, so that a loaded machine slowing the learn's own work
// does not count against it.
TEST(CliLock, AWaitingLearnUsesNoCpu) {
    CMemoryDir dir;
    CMemoryLock held(dir.Memory());
    ASSERT_TRUE(held.Lock(0));
    QProcess learn;
    StartCli(learn, dir.MemoryArg() + QStringList{"learn", dir.File("dog.txt", "The dog ran")});
    std::string err;
    ASSERT_TRUE(WaitForError(learn, Waiting(getpid()), err)) << err;
    const double before = CpuSeconds(learn.processId());
    QElapsedTimer waited;
    waited.start();
    QThread::msleep(1500);
    const double after = CpuSeconds(learn.processId());
    const double waitedSeconds = static_cast<double>(waited.elapsed()) / 1000;
    held.Unlock();
    ASSERT_TRUE(learn.waitForFinished(60000));
    EXPECT_EQ(learn.exitCode(), 0);
    ASSERT_GE(before, 0);
    ASSERT_GE(after, 0);
    const double during = after - before;

    RecordProperty("waiting_cpu_ms", static_cast<int>(during * 1000));
    std::printf("CPU of a learn while it waited %.1f s: %.3f s\n", waitedSeconds, during);
    EXPECT_LT(during, 0.1 * waitedSeconds);
}

} // namespace
} // namespace parrotix::test
