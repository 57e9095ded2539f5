/*
 * Runs queued tasks on the started threads and on a thread that waits, both through RunOne, which
 * gives up the lock only while the task runs and is destroyed. One mutex guards the queue, the
 * running count, the stop flag and the first error. That error is never reset, so once it is set,
 * each later Post or wait rethrows it.
 */
#include "worker_pool.h"

#include <new>
#include <system_error>
#include <utility>

namespace parrotix::detail {

CWorkerPool::CWorkerPool(unsigned jobs) {
    try {
        // Room first: a thread started must not be let go unjoined.
        m_threads.reserve(jobs > 0 ? jobs - 1 : 0);
        for (unsigned i = 1; i < jobs; ++i)
            m_threads.push_back(std::make_unique<CThread>([this] { Run(); }));
    } catch (const std::system_error&) {
        // fewer threads, or none
    } catch (const std::bad_alloc&) {
    }
}

CWorkerPool::~CWorkerPool() {
    {
        // Under the lock, so that the flag cannot change between a worker's test of it and its
        // wait, which would lose the wakeup and hang the join.
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        m_queue.clear();
    }
    m_work.notify_all();
    m_threads.clear(); // each joined
}

void CWorkerPool::Post(std::function<void()> task) {
    std::unique_lock lock(m_mutex);
    if (m_error)
        std::rethrow_exception(m_error);
    m_queue.push_back(std::move(task));
    lock.unlock();
    m_work.notify_one();
}

void CWorkerPool::WaitUntilAtMost(std::size_t tasks) {
    std::unique_lock lock(m_mutex);
    // With tasks at 2, three queued and one running make 4, so the caller runs tasks here until
    // the sum is 2; with the queue empty it sleeps until one ends.
    while (!m_error && m_queue.size() + m_running > tasks) {
        if (!RunOne(lock))
            m_done.wait(lock);
    }
    if (m_error)
        RethrowOnceStopped(lock);
}

void CWorkerPool::Cancel() noexcept {
    std::unique_lock lock(m_mutex);
    m_queue.clear();
    m_done.wait(lock, [this] { return m_running == 0; });
}

void CWorkerPool::ForEach(unsigned count, const std::function<void(unsigned)>& work) {
    try {
        for (unsigned k = 0; k < count; ++k)
            Post([&work, k] { work(k); });
        Wait();
    } catch (...) {
        Cancel(); // the tasks refer to work
        throw;
    }
}

void CWorkerPool::Run() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (!RunOne(lock))
            m_work.wait(lock);
    }
}

bool CWorkerPool::RunOne(std::unique_lock<std::mutex>& lock) {
    if (m_queue.empty())
        return false;
    std::function<void()> task = std::move(m_queue.front());
    m_queue.pop_front();
    // Counted under the same lock as the pop, so that no waiter sees the task as neither queued
    // nor running.
    ++m_running;
    lock.unlock();
    std::exception_ptr error;
    try {
        task();
    } catch (...) {
        error = std::current_exception();
    }
    // What the task holds goes before the others learn that it ended.
    task = nullptr;
    lock.lock();
    --m_running;
    // Later errors are dropped; with the queue emptied, a waiter has only the running tasks left
    // to wait for.
    if (error && !m_error) {
        m_error = std::move(error);
        m_queue.clear();
    }
    m_done.notify_all();
    return true;
}

void CWorkerPool::RethrowOnceStopped(std::unique_lock<std::mutex>& lock) {
    m_done.wait(lock, [this] { return m_running == 0; });
    std::rethrow_exception(m_error);
}

} // namespace parrotix::detail
