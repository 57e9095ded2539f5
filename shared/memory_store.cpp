#include "memory_store.h"

#include "memory_format.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <istream>
#include <ostream>
#include <vector>

namespace parrotix {

namespace {

constexpr qint64 kLockPollMs = 10;
// Writing the owner's id follows creating the lock file at once; a lock file still without
// one after this long belongs to a process that died in between.
constexpr qint64 kOwnerlessLockMs = 2000;

// Lets the stream-based format read and write a QIODevice, remembering the first failure.
class CDeviceBuffer : public std::streambuf {
public:
    explicit CDeviceBuffer(QIODevice& device) : m_device(device), m_buffer(1 << 16) {}
    bool Failed() const { return m_failed; }

protected:
    int_type underflow() override {
        if (m_failed)
            return traits_type::eof();
        const qint64 got = m_device.read(m_buffer.data(), static_cast<qint64>(m_buffer.size()));
        if (got <= 0) {
            m_failed = got < 0;
            return traits_type::eof();
        }
        setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + got);
        return traits_type::to_int_type(*gptr());
    }

    // A write cut short by the system (a full disk, a file-size limit) reports no error;
    // writing the rest again fails at once with the reason.
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        std::streamsize done = 0;
        while (!m_failed && done < size) {
            const qint64 wrote = m_device.write(data + done, size - done);
            if (wrote <= 0)
                m_failed = true;
            else
                done += wrote;
        }
        return done;
    }

    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }

private:
    QIODevice& m_device;
    std::vector<char> m_buffer;
    bool m_failed = false;
};

} // namespace

QString DefaultMemoryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/parrotix/parrotix.dat");
}

LoadResult LoadMemoryFile(const QString& path, CWordTable& firstWords, CWordTable& midWords,
                          CWordTable& lastWords) {
    QFile file(path);
    const QFileInfo info(path);
    if (!info.exists())
        return {LoadStatus::CannotOpen, QStringLiteral("No such file or directory")};
    if (!info.isFile())
        return {LoadStatus::CannotOpen, QStringLiteral("Not a regular file")};
    if (!file.open(QIODevice::ReadOnly))
        return {LoadStatus::CannotOpen, file.errorString()};
    CDeviceBuffer buffer(file);
    std::istream in(&buffer);
    const MemoryReadResult result = ReadMemory(in, firstWords, midWords, lastWords);
    if (buffer.Failed() || result == MemoryReadResult::ReadError)
        return {LoadStatus::ReadError, file.errorString()};
    if (result == MemoryReadResult::NotMemoryFile)
        return {LoadStatus::NotMemoryFile, QStringLiteral("Not a memory file")};
    return {LoadStatus::Loaded, {}};
}

SaveResult SaveMemoryFile(const QString& path, const CWordTable& firstWords,
                          const CWordTable& midWords, const CWordTable& lastWords) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return {false, QStringLiteral("Cannot create the folder %1").arg(info.absolutePath())};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {false, file.errorString()};
    CDeviceBuffer buffer(file);
    std::ostream out(&buffer);
    // QSaveFile::commit() does not notice a failure of the last buffered write, so it would
    // replace the old file with a cut one: flush here, where a failure can still cancel.
    if (!WriteMemory(out, firstWords, midWords, lastWords) || buffer.Failed() || !file.flush()) {
        // After a flush cut short the second one meets the error and gives its reason.
        file.flush();
        const QString error = file.errorString();
        file.cancelWriting();
        return {false, error.isEmpty() ? QStringLiteral("Write failed") : error};
    }
    if (!file.commit())
        return {false, file.errorString()};
    return {true, {}};
}

CMemoryLock::CMemoryLock(const QString& memoryPath)
    : m_path(memoryPath), m_lock(memoryPath + QStringLiteral(".lock")) {
    // Only a dead owner makes a lock stale: a long learn must keep its lock however long.
    m_lock.setStaleLockTime(0);
}

bool CMemoryLock::Lock(int timeoutMs) {
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // QLockFile's own wait doubles its sleep up to seconds, so a queue of waiting programs
    // would idle long after the lock is free; a short steady poll keeps them moving.
    const QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    for (;;) {
        if (m_lock.tryLock(0))
            return true;
        if (m_lock.error() != QLockFile::LockFailedError || deadline.hasExpired())
            return false;
        if (RemoveOwnerlessLock())
            continue;
        QThread::msleep(static_cast<unsigned long>(
            std::clamp<qint64>(deadline.remainingTime(), 0, kLockPollMs)));
    }
}

bool CMemoryLock::IsOwnerless() const {
    qint64 pid = 0;
    QString host;
    QString application;
    if (m_lock.getLockInfo(&pid, &host, &application))
        return false;
    const QFileInfo info(m_path + QStringLiteral(".lock"));
    return info.exists() &&
           info.lastModified().msecsTo(QDateTime::currentDateTime()) > kOwnerlessLockMs;
}

// A process killed between creating the lock file and writing its id into it leaves a lock
// that QLockFile, with no stale time, would never take over.
bool CMemoryLock::RemoveOwnerlessLock() {
    if (!IsOwnerless())
        return false;
    // The same guard QLockFile takes before removing a stale lock, so that two waiters never
    // remove each other's fresh locks.
    QLockFile guard(m_path + QStringLiteral(".lock.rmlock"));
    if (!guard.tryLock(0))
        return false;
    return IsOwnerless() && m_lock.removeStaleLockFile();
}

QString CMemoryLock::ErrorString() const {
    switch (m_lock.error()) {
    case QLockFile::NoError:
        return {};
    case QLockFile::LockFailedError:
        return QStringLiteral("The memory file is locked by another program");
    case QLockFile::PermissionError:
        return QStringLiteral("Permission denied creating the lock file");
    case QLockFile::UnknownError:
        break;
    }
    return QStringLiteral("Cannot create the lock file");
}

} // namespace parrotix
