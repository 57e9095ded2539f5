// The pool's one protocol: every task runs once, the first error stops what is queued and
// reaches the caller only once nothing runs, and no thread outlives the pool.
#include "parallel/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using parrotix::detail::CWorkerPool;

std::size_t ThreadsOfThisProcess() {
    const std::filesystem::path tasks("/proc/self/task");
    if (!std::filesystem::exists(tasks))
        return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(tasks), {}));
}

TEST(WorkerPool, RunsEveryTaskOnceOnAnyNumberOfJobs) {
    for (const unsigned jobs : {1u, 2u, 5u}) {
        CWorkerPool pool(jobs);
        EXPECT_GE(pool.Jobs(), 1u);
        std::vector<std::atomic<int>> runs(200);
        for (std::size_t i = 0; i < runs.size(); ++i)
            pool.Post([&runs, i] { ++runs[i]; });
        pool.Wait();
        pool.ForEach(50, [&runs](unsigned k) { ++runs[k]; });
        for (std::size_t i = 0; i < runs.size(); ++i)
            EXPECT_EQ(runs[i].load(), i < 50 ? 2 : 1) << "jobs " << jobs << ", task " << i;
    }
}

TEST(WorkerPool, WaitsForRoomWhileItWorksItself) {
    CWorkerPool pool(3);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    for (int i = 0; i < 40; ++i) {
        pool.Post([&] {
            const int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            --running;
        });
        pool.WaitUntilAtMost(2);
    }
    pool.Wait();
    EXPECT_LE(most.load(), 3);
    EXPECT_EQ(running.load(), 0);
}

// Whichever task throws, on a worker or on the caller, the error reaches the caller after
// every task that had started has ended, and what was queued behind it never runs.
TEST(WorkerPool, FirstErrorStopsTheRestAndReachesTheCallerOnceNothingRuns) {
    for (const int failing : {0, 1, 7, 30}) {
        CWorkerPool pool(4);
        std::atomic<int> started{0};
        std::atomic<int> ended{0};
        std::atomic<bool> failed{false};
        // Posting, once the error has come, reports it at once, while tasks may still run.
        try {
            for (int i = 0; i < 400; ++i)
                pool.Post([&, i] {
                    ++started;
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                    if (i == failing) {
                        failed = true;
                        ++ended;
                        throw std::runtime_error("task failed");
                    }
                    ++ended;
                });
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "task failed");
        }
        // Waiting reports it once nothing runs.
        try {
            pool.Wait();
            FAIL() << "no error reached the caller";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "task failed");
        }
        EXPECT_TRUE(failed.load());
        EXPECT_EQ(started.load(), ended.load()) << "a task still ran when the error came";
        EXPECT_LT(started.load(), 400) << "the tasks queued behind the error ran";
        // The pool is of no further use, and says why.
        EXPECT_THROW(pool.Post([] {}), std::runtime_error);
        EXPECT_THROW(pool.Wait(), std::runtime_error);
    }
}

TEST(WorkerPool, ForEachRethrowsAWorkersError) {
    CWorkerPool pool(4);
    EXPECT_THROW(pool.ForEach(16,
                              [](unsigned k) {
                                  if (k == 9)
                                      throw std::bad_alloc();
                              }),
                 std::bad_alloc);
}

TEST(WorkerPool, NoThreadOutlivesThePool) {
    const std::size_t before = ThreadsOfThisProcess();
    if (before == 0)
        GTEST_SKIP() << "no /proc/self/task to count threads";
    {
        CWorkerPool pool(6);
        EXPECT_EQ(ThreadsOfThisProcess(), before + pool.Jobs() - 1);
        for (int i = 0; i < 100; ++i)
            pool.Post([] { std::this_thread::sleep_for(std::chrono::microseconds(100)); });
        // Destroyed with tasks queued and running.
    }
    EXPECT_EQ(ThreadsOfThisProcess(), before);
}

} // namespace
