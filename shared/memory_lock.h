// The lock that keeps two programs from saving over each other's work: an advisory lock on a
// file beside the memory file's real path, so that every name of the memory file shares one
// lock and the kernel releases it when its holder ends, however it ends.
//
// Threads: Lock runs in the calling thread and starts none, so nothing of a wait outlives the
// call. A wait without an end blocks in the kernel once its notice is given (at once when it
// has none); any other wait sleeps between tries, since the kernel's wait takes no time limit.
// One object is used by one thread at a time; two objects in one process, on the same memory
// file, exclude each other as two programs do.
#pragma once

#include <QString>

#include <functional>

namespace parrotix {

class CMemoryLock {
public:
    explicit CMemoryLock(const QString& memoryPath);
    ~CMemoryLock();
    CMemoryLock(const CMemoryLock&) = delete;
    CMemoryLock& operator=(const CMemoryLock&) = delete;

    // Sleeps until the lock is free, up to timeoutMs (forever when negative). When it is still
    // waiting after noticeMs, onWaiting is called once, in this thread, with the holder's
    // process id, 0 when unknown. A lock file that cannot be one fails at once. Creates the
    // folder if needed.
    bool Lock(int timeoutMs = -1, const std::function<void(long long holder)>& onWaiting = {},
              int noticeMs = 1000);
    void Unlock();
    // After a failed Lock: whether only the time ran out.
    bool TimedOut() const { return m_timedOut; }
    QString ErrorString() const { return m_error; }
    // The lock file, once Lock has found the memory file's real path.
    QString LockPath() const { return m_lockPath; }

private:
    bool Fail(const QString& error);

    QString m_memoryPath;
    QString m_lockPath;
    int m_fd = -1;
    bool m_timedOut = false;
    QString m_error;
};

} // namespace parrotix
