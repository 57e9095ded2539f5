#include "memory_lock.h"

#include "memory_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace parrotix {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A wait that sleeps between tries sleeps an eighth of the time it has waited so far, from
// 1 ms up to this: a lock let go is taken at most an eighth later than a blocking wait would
// take it, and a long wait wakes 20 times a second. Eight learns of the KJV at once into one
// memory file (bench/cli/concurrent.sh) end in 0.27-0.32 s, against 0.23-0.26 s when every
// wait blocked in the kernel and 0.39 s with pauses that double.
constexpr milliseconds kShortestPause{1};
constexpr milliseconds kLongestPause{50};

QString SystemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// What a try or a wait came to: the lock file's descriptor when the lock is held.
struct Taken {
    int fd = -1;
    int error = 0; // errno when the lock cannot be had; 0 when another program holds it
    bool Held() const { return fd >= 0; }
    bool Busy() const { return fd < 0 && error == 0; }
};

Taken Failed(int error) {
    return {-1, error};
}

// The lock file opened, not yet locked. Only a regular file can be a lock: anything else at
// that path is an error now, not a wait that never ends.
Taken OpenLockFile(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return Failed(errno);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Failed(EINVAL);
    }
    return {fd, 0};
}

// The holder removes the lock file before it lets go, so a lock won on a file that is no
// longer at the path is no lock at all: whoever took the path since holds the real one.
bool IsAtPath(int fd, const QByteArray& path) {
    struct stat held {};
    struct stat named {};
    return fstat(fd, &held) == 0 && ::stat(path.constData(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// operation is LOCK_EX, which blocks in the kernel, or LOCK_EX | LOCK_NB, which does not.
Taken TakeLockFile(const QByteArray& path, int operation) {
    for (;;) {
        const Taken file = OpenLockFile(path);
        if (file.fd < 0)
            return file;
        int result = 0;
        do
            result = flock(file.fd, operation);
        while (result != 0 && errno == EINTR);
        const int error = result == 0 ? 0 : errno;
        if (result == 0 && IsAtPath(file.fd, path))
            return file;
        ::close(file.fd);
        if (error == EWOULDBLOCK)
            return {};
        if (error != 0)
            return Failed(error);
    }
}

Taken TryOnce(const QByteArray& path) {
    return TakeLockFile(path, LOCK_EX | LOCK_NB);
}

long long ReadHolder(const QByteArray& path) {
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const long long pid = file.readLine(32).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

// Tries again until the lock is had or timeoutMs has passed (never when negative), saying so
// once after noticeMs. flock takes no time limit, so only a wait without one, with nothing
// left to say, blocks in the kernel; the others sleep between tries.
Taken Wait(const QByteArray& path, int timeoutMs,
           const std::function<void(long long holder)>& onWaiting, int noticeMs) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + milliseconds(timeoutMs);
    bool noticeDue = onWaiting && noticeMs >= 0 && (timeoutMs < 0 || noticeMs < timeoutMs);
    const Clock::time_point noticeAt = start + milliseconds(noticeMs);
    for (;;) {
        if (!noticeDue && timeoutMs < 0)
            return TakeLockFile(path, LOCK_EX);
        const Clock::time_point now = Clock::now();
        Clock::time_point wake =
            now + std::clamp(std::chrono::duration_cast<milliseconds>(now - start) / 8,
                             kShortestPause, kLongestPause);
        if (noticeDue)
            wake = std::min(wake, noticeAt);
        if (timeoutMs >= 0)
            wake = std::min(wake, deadline);
        std::this_thread::sleep_until(wake);
        if (const Taken taken = TryOnce(path); !taken.Busy())
            return taken;
        const Clock::time_point woken = Clock::now();
        if (noticeDue && woken >= noticeAt) {
            onWaiting(ReadHolder(path));
            noticeDue = false;
        }
        if (timeoutMs >= 0 && woken >= deadline)
            return {};
    }
}

// For the message of a program that waits; the lock itself is the kernel's. In QLockFile's
// layout, so that an older Parrotix, which used QLockFile on this same file, waits too.
void RecordHolder(int fd) {
    const QByteArray owner = QByteArray::number(static_cast<qint64>(getpid())) + '\n' +
                             QCoreApplication::applicationName().toUtf8() + '\n' +
                             QSysInfo::machineHostName().toUtf8() + '\n';
    if (ftruncate(fd, 0) == 0)
        (void)!pwrite(fd, owner.constData(), static_cast<std::size_t>(owner.size()), 0);
}

} // namespace

CMemoryLock::CMemoryLock(const QString& memoryPath) : m_memoryPath(memoryPath) {}

CMemoryLock::~CMemoryLock() {
    Unlock();
}

bool CMemoryLock::Fail(const QString& error) {
    m_error = error;
    return false;
}

bool CMemoryLock::Lock(int timeoutMs, const std::function<void(long long)>& onWaiting,
                       int noticeMs) {
    m_timedOut = false;
    m_error.clear();
    if (m_fd >= 0)
        return true;
    if (m_memoryPath.isEmpty())
        return Fail(QStringLiteral("No memory file path"));
    QDir().mkpath(QFileInfo(m_memoryPath).absolutePath());
    const ResolvedPath real = ResolveMemoryPath(m_memoryPath);
    if (!real.error.isEmpty())
        return Fail(real.error);
    m_lockPath = real.path + QStringLiteral(".lock");
    const QByteArray path = QFile::encodeName(m_lockPath);

    Taken taken = TryOnce(path);
    if (taken.Busy() && timeoutMs != 0)
        taken = Wait(path, timeoutMs, onWaiting, noticeMs);
    if (taken.Busy()) {
        m_timedOut = true;
        return Fail(QStringLiteral("The memory file is in use by another program"));
    }
    if (taken.error == EINVAL)
        return Fail(QStringLiteral("The lock file is not a regular file"));
    if (!taken.Held())
        return Fail(SystemError(taken.error));
    m_fd = taken.fd;
    RecordHolder(m_fd);
    return true;
}

void CMemoryLock::Unlock() {
    if (m_fd < 0)
        return;
    // Removed while still held: a waiter that then wins the removed file sees that it is gone
    // and tries the path again, so two programs never both hold the lock.
    ::unlink(QFile::encodeName(m_lockPath).constData());
    ::close(m_fd);
    m_fd = -1;
}

} // namespace parrotix
