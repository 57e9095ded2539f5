// Another program that holds the memory file's lock: a forked child that takes it, says so
// on a pipe, and then does what it is told, by default nothing until it is killed.
#pragma once

#include "memory_lock.h"

#include <QString>

#include <functional>
#include <sys/types.h>

namespace parrotix::test {

class CLockHolder {
public:
    // Throws, which fails the test and ends it, unless the child got the lock before then
    // runs in it.
    explicit CLockHolder(const QString& memoryPath,
                         const std::function<void(CMemoryLock& lock)>& then = {});
    ~CLockHolder() { Kill(); }
    CLockHolder(const CLockHolder&) = delete;
    CLockHolder& operator=(const CLockHolder&) = delete;

    pid_t Pid() const { return m_pid; }
    void Signal(int signal) const;
    void Kill();
    // Waits for the child to end; its wait status, 0 when there was no child to wait for.
    int Reap();

private:
    pid_t m_pid = -1;
};

} // namespace parrotix::test
