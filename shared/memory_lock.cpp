#include "memory_lock.h"

#include "memory_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace parrotix {

namespace {

QString SystemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A descriptor of the lock file, or -errno. Only a regular file can be a lock: anything else
// at that path is an error now, not a wait that never ends.
int OpenLockFile(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return -errno;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -EINVAL;
    }
    return fd;
}

// The holder removes the lock file before it lets go, so a lock won on a file that is no
// longer at the path is no lock at all: whoever took the path since holds the real one.
bool IsAtPath(int fd, const QByteArray& path) {
    struct stat held {};
    struct stat named {};
    return fstat(fd, &held) == 0 && ::stat(path.constData(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

int FlockRetryingInterrupts(int fd, int operation) {
    int result = 0;
    do
        result = flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

// Takes the lock, blocking in the kernel; fd is the open lock file. The lock file's descriptor
// when held, or -errno.
int LockBlocking(int fd, const QByteArray& path) {
    for (;;) {
        if (const int error = FlockRetryingInterrupts(fd, LOCK_EX)) {
            ::close(fd);
            return -error;
        }
        if (IsAtPath(fd, path))
            return fd;
        ::close(fd);
        fd = OpenLockFile(path);
        if (fd < 0)
            return fd;
    }
}

// flock has no timeout, so a bounded wait blocks in a helper thread. When the waiter gives up
// first, the helper lets go of whatever it gets.
struct SharedWait {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    int result = -1; // as LockBlocking's
};

long long ReadHolder(const QByteArray& path) {
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const long long pid = file.readLine(32).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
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

    int fd = -1;
    bool free = false;
    do {
        fd = OpenLockFile(path);
        if (fd == -EINVAL)
            return Fail(QStringLiteral("The lock file is not a regular file"));
        if (fd < 0)
            return Fail(SystemError(-fd));
        free = flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (free && !IsAtPath(fd, path)) {
            ::close(fd);
            fd = -1;
        }
    } while (fd < 0);
    int result = -1;
    if (free) {
        result = fd;
    } else if (timeoutMs == 0) {
        ::close(fd);
        m_timedOut = true;
        return Fail(QStringLiteral("The memory file is in use by another program"));
    } else {
        auto wait = std::make_shared<SharedWait>();
        try {
            std::thread([wait, fd, path] {
                const int got = LockBlocking(fd, path);
                const std::lock_guard<std::mutex> guard(wait->mutex);
                if (wait->abandoned) {
                    // Released as Unlock does.
                    if (got >= 0) {
                        ::unlink(path.constData());
                        ::close(got);
                    }
                    return;
                }
                wait->result = got;
                wait->done = true;
                wait->finished.notify_all();
            }).detach();
        } catch (const std::system_error& e) {
            ::close(fd);
            return Fail(QString::fromLocal8Bit(e.what()));
        }
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        std::unique_lock<std::mutex> guard(wait->mutex);
        const auto isDone = [&wait] { return wait->done; };
        if (onWaiting && noticeMs >= 0 && (timeoutMs < 0 || noticeMs < timeoutMs) &&
            !wait->finished.wait_until(guard, start + std::chrono::milliseconds(noticeMs),
                                       isDone)) {
            guard.unlock();
            onWaiting(ReadHolder(path));
            guard.lock();
        }
        if (timeoutMs < 0)
            wait->finished.wait(guard, isDone);
        else
            wait->finished.wait_until(guard, start + std::chrono::milliseconds(timeoutMs), isDone);
        if (!wait->done) {
            wait->abandoned = true;
            m_timedOut = true;
            return Fail(QStringLiteral("The memory file is in use by another program"));
        }
        result = wait->result;
    }
    if (result < 0)
        return Fail(SystemError(-result));
    m_fd = result;
    // For the message of a program that waits; the lock itself is the kernel's. In QLockFile's
    // layout, so that an older Parrotix, which used QLockFile on this same file, waits too.
    const QByteArray owner = QByteArray::number(static_cast<qint64>(getpid())) + '\n' +
                             QCoreApplication::applicationName().toUtf8() + '\n' +
                             QSysInfo::machineHostName().toUtf8() + '\n';
    if (ftruncate(m_fd, 0) == 0)
        (void)!pwrite(m_fd, owner.constData(), static_cast<std::size_t>(owner.size()), 0);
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
