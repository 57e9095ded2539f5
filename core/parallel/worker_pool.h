// The threads that the parallel learner and the parallel reader share one way of running and
// stopping: tasks taken from one queue, the caller's own thread working whenever it waits,
// and the first error stopping everything and reaching the caller.
//
// Thread safety: a pool belongs to the thread that made it; only its tasks run elsewhere.
#pragma once

#include "detail/system.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace parrotix::detail {

class CWorkerPool {
public:
    // jobs threads work, the caller's among them: jobs - 1 are started, as many as the system
    // gives, so that a pool of none runs every task on the caller.
    explicit CWorkerPool(unsigned jobs);
    // Drops what is queued and joins every thread once its task has ended.
    ~CWorkerPool();
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    // The threads that work, the caller's included; at least 1.
    unsigned Jobs() const { return static_cast<unsigned>(m_threads.size()) + 1; }

    // Queues a task, which a thread of the pool runs, or the caller while it waits. After an
    // error it rethrows that error instead, at once, so that a task may post too: Wait or
    // Cancel then waits for the tasks that run.
    void Post(std::function<void()> task);
    // Runs queued tasks here too until at most that many are queued or running. Rethrows the
    // first error of any task, once no task runs any more: what a task reads, the caller may
    // then free.
    void WaitUntilAtMost(std::size_t tasks);
    void Wait() { WaitUntilAtMost(0); }
    // Drops what is queued and returns once no task runs: for a caller that unwinds.
    void Cancel() noexcept;
    // Runs work(k) for each k below count on every thread of the pool, and returns once all
    // are done, or rethrows as Wait does. REQUIRES: nothing else is queued or running.
    void ForEach(unsigned count, const std::function<void(unsigned)>& work);

private:
    void Run();
    // Under the lock, which it leaves held: runs the next task; false if none is queued.
    bool RunOne(std::unique_lock<std::mutex>& lock);
    void RethrowOnceStopped(std::unique_lock<std::mutex>& lock);

    std::mutex m_mutex;
    std::condition_variable m_work; // a task was queued, or the pool stops
    std::condition_variable m_done; // a task ended
    std::deque<std::function<void()>> m_queue;
    std::size_t m_running = 0;
    bool m_stop = false;
    std::exception_ptr m_error;                      // the first; then nothing more is run
    std::vector<std::unique_ptr<CThread>> m_threads; // last: they go first
};

} // namespace parrotix::detail
