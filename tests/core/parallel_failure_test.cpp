// Running out of memory on one of the parallel learner's threads, or the parallel memory-file
// reader's: the allocations of every thread but the test's own fail once a count of them has
// passed, so that a piece's learning, a merge, the making of a learner or a piece's scan is
// where it happens.
#include "learner.h"
#include "memory_format.h"
#include "parallel/parallel_learner.h"
#include "parallel/parallel_read.h"
#include "random_text.h"
#include "tables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace {

const std::thread::id g_testThread = std::this_thread::get_id();
std::atomic<bool> g_failing{false};
std::atomic<long> g_allowed{0};  // allocations off the test's thread before they fail
std::atomic<bool> g_once{false}; // only the first of them fails, the others go on

void* Allocate(std::size_t size, std::size_t alignment) {
    if (g_failing.load(std::memory_order_relaxed) && std::this_thread::get_id() != g_testThread) {
        const long left = g_allowed.fetch_sub(1, std::memory_order_relaxed);
        if (left == 0 || (left < 0 && !g_once.load(std::memory_order_relaxed)))
            throw std::bad_alloc();
    }
    size = size ? size : 1;
    void* block =
        alignment > alignof(std::max_align_t)
            ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
            : std::malloc(size);
    if (!block)
        throw std::bad_alloc();
    return block;
}

} // namespace

void* operator new(std::size_t size) {
    return Allocate(size, 0);
}
void* operator new[](std::size_t size) {
    return Allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return Allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}

namespace parrotix {
namespace {

using test::Dump;
using test::Tables;

// Random text of at least that many bytes.
std::string TextOf(std::size_t bytes, unsigned seed) {
    std::mt19937 rng(seed);
    std::string text;
    while (text.size() < bytes)
        text += test::RandomText(rng);
    return text;
}

// Tables learned from random text of at least that many bytes, and their memory file.
void LearnRandomText(std::size_t bytes, unsigned seed, Tables& t, std::string& file) {
    const std::string text = TextOf(bytes, seed);
    LearnText(text, t.first, t.mid, t.last);
    ASSERT_TRUE(test::WriteToString(t, file));
}

// Whether run ended in std::bad_alloc with allocations failing after the allowed ones.
template <class Run> bool RunsOutOfMemory(long allowed, const Run& run, bool once = false) {
    bool failed = false;
    g_allowed = allowed;
    g_once = once;
    g_failing = true;
    try {
        run();
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    g_failing = false;
    return failed;
}

TEST(ParallelLearnerFailure, OutOfMemoryOnAThreadReachesTheCallerAndTheWorkGoesOn) {
    const std::string text = TextOf(std::size_t{1} << 20, 47);
    Tables expected;
    LearnText(text, expected.first, expected.mid, expected.last);

    for (const long allowed : {0L, 1L, 10L, 100L, 1000L}) {
        SCOPED_TRACE(allowed);
        Tables t;
        EXPECT_TRUE(RunsOutOfMemory(allowed, [&] {
            CParallelLearner learner(t.first, t.mid, t.last, {.jobs = 4, .pieceBytes = 16 << 10});
            for (std::size_t from = 0; from < text.size(); from += 4096)
                learner.Feed(std::string_view(text).substr(from, 4096));
            learner.Finish();
            learner.Wait();
        }));

        Tables again;
        CParallelLearner learner(again.first, again.mid, again.last,
                                 {.jobs = 4, .pieceBytes = 16 << 10});
        learner.Feed(text);
        learner.Finish();
        learner.Wait();
        ASSERT_EQ(Dump(again), Dump(expected));
    }
}

// A text fed in place may be freed as soon as the error reaches the caller, while the learner
// itself lives on: no thread reads it any more by then (under the address sanitizer a read
// of it is an error). One allocation fails, so that the other threads are still learning
// their pieces when it does.
TEST(ParallelLearnerFailure, ATextFedInPlaceIsReadNoMoreOnceTheErrorReachesTheCaller) {
    const std::string text = TextOf(std::size_t{1} << 20, 59);
    for (const long allowed : {0L, 5L, 50L, 500L}) {
        SCOPED_TRACE(allowed);
        Tables t;
        CParallelLearner learner(t.first, t.mid, t.last, {.jobs = 6, .pieceBytes = 8 << 10});
        EXPECT_TRUE(RunsOutOfMemory(
            allowed,
            [&] {
                const auto bytes = std::make_unique<char[]>(text.size());
                text.copy(bytes.get(), text.size());
                learner.ExpectBytes(text.size());
                learner.FeedInPlace(std::string_view(bytes.get(), text.size()));
                learner.Finish();
                learner.Wait();
            },
            true));
    }
}

// The same for the parallel memory-file reader: out of memory in a piece's scan or in a
// table's filing reaches the caller, and nothing is left running. The test's own thread takes
// a share of the work too: the file is large enough that the others still allocate more than
// the most allowed here.
TEST(ParallelReadFailure, OutOfMemoryOnAThreadReachesTheCaller) {
    Tables learned;
    std::string file;
    ASSERT_NO_FATAL_FAILURE(LearnRandomText(std::size_t{1} << 22, 53, learned, file));

    const ParallelReadPlan plan{4, 16 << 10, 64 << 10};
    for (const long allowed : {0L, 1L, 10L, 100L, 250L}) {
        SCOPED_TRACE(allowed);
        Tables t;
        std::istringstream in(file);
        EXPECT_TRUE(RunsOutOfMemory(
            allowed, [&] { ReadMemoryInParallel(in, t.first, t.mid, t.last, file.size(), plan); }));
    }
    Tables again;
    std::istringstream in(file);
    ASSERT_EQ(ReadMemoryInParallel(in, again.first, again.mid, again.last, file.size(), plan),
              MemoryReadResult::Loaded);
    EXPECT_EQ(Dump(again), Dump(learned));
}

} // namespace
} // namespace parrotix
