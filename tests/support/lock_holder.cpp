#include "lock_holder.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace parrotix::test {

namespace {

// A machine short of processes (fork fails with EAGAIN) has them again once the jobs that
// took them end. A test that went on without its holder would find the lock free and fail
// where the lock is not to blame.
pid_t ForkRetrying() {
    for (int tries = 0;; ++tries) {
        const pid_t pid = fork();
        if (pid >= 0 || errno != EAGAIN || tries == 200)
            return pid;
        usleep(50 * 1000);
    }
}

[[noreturn]] void Stop(const std::string& what, int error) {
    throw std::runtime_error("lock holder: " + what + ": " + std::strerror(error));
}

} // namespace

CLockHolder::CLockHolder(const QString& memoryPath,
                         const std::function<void(CMemoryLock& lock)>& then) {
    int ready[2];
    if (pipe(ready) != 0)
        Stop("pipe", errno);
    m_pid = ForkRetrying();
    if (m_pid < 0) {
        const int error = errno;
        close(ready[0]);
        close(ready[1]);
        Stop("fork", error);
    }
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
    ssize_t got = 0;
    do
        got = read(ready[0], &ok, 1);
    while (got < 0 && errno == EINTR);
    const int error = got < 0 ? errno : 0;
    close(ready[0]);
    if (got != 1 || ok != 'y') {
        Kill();
        Stop(got == 1 ? "did not get the lock" : "ended before it said", error);
    }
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
