#include "lock_holder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace parrotix::test {

CLockHolder::CLockHolder(const QString& memoryPath,
                         const std::function<void(CMemoryLock& lock)>& then) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    m_pid = fork();
    if (m_pid == 0) {
        close(ready[0]);
        {
            CMemoryLock lock(memoryPath);
            const char ok = lock.Lock(0) ? 'y' : 'n';
            (void)!write(ready[1], &ok, 1);
            if (!then)
                for (;;)
                    pause();
            then(lock);
        }
        _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    close(ready[0]);
}

// Never kill(-1, ...) nor kill(0, ...), which would signal every process there is.
void CLockHolder::Signal(int signal) const {
    if (m_pid > 0)
        kill(m_pid, signal);
}

void CLockHolder::Kill() {
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGKILL);
    kill(m_pid, SIGCONT);
    Reap();
}

int CLockHolder::Reap() {
    if (m_pid <= 0)
        return 0;
    int status = 0;
    pid_t got = 0;
    do
        got = waitpid(m_pid, &status, 0);
    while (got < 0 && errno == EINTR);
    // Reaped or not, the number is no longer ours to signal.
    m_pid = -1;
    return got > 0 ? status : 0;
}

} // namespace parrotix::test
