// The programs' calls into the system beyond Qt and the file calls: how many threads may
// work, how the C library's heaps grow for them, and where a new random seed comes from. Each
// says why it is there.
#pragma once

#include <cstdint>
#include <new>

namespace parrotix {

// The threads the programs learn and read on by default: the cores this process may run on
// (its affinity, which taskset, a cgroup or a container narrows; sched_getaffinity), up to
// where more stopped paying; at least 1. Every pool of threads is sized from it. Under a
// limit on the address space (ulimit -v, getrlimit) only the calling thread: the threads'
// stacks and heaps, and the pieces they hold at once, take room that the limit may not
// leave, and a try that failed leaves the heap too scattered for one thread to do as well
// as it would have from the start.
unsigned DefaultLearningJobs();

// How the C library's heaps serve threads, set once before any thread starts (mallopt); where
// the C library is not glibc it does nothing.
// - Each heap grows in steps of 8 MiB instead of 128 KiB. Every step changes the process's
//   address space, which holds up the other threads' page faults meanwhile, and learning
//   starts a thread per core whose heaps all grow at once (row "heaps grown in large steps"
//   of core/detail/README.md). Pages of a step that are never touched cost nothing.
// - Under a limit on the address space (ulimit -v), the threads share one heap: each heap
//   of a thread's own reserves 64 MiB of it, for good, which the limit may not hold.
void SetUpHeaps();

// The heap's free memory back to the system, where the C library keeps it.
void GiveBackFreedMemory();

// A seed for the random source, different for runs in the same second and for runs started at
// once: the clock's nanoseconds (clock_gettime) and the process id, folded to 32 bits. The
// time in whole seconds would give neighbouring seeds, whose first draws lie close together.
std::uint32_t NewRandomSeed();

// Runs work(jobs), and where that runs out of memory on several threads, work(1u) once more:
// threads never make work fail that the calling thread alone could do. Their stacks and the C
// library's heap for each reserve address space that a limit on it (ulimit -v) may not hold.
// What the first try held is given back to the system before the second (malloc_trim), and
// work must start afresh each time.
template <class Work> auto OnOneThreadIfOutOfMemory(unsigned jobs, const Work& work) {
    if (jobs > 1) {
        try {
            return work(jobs);
        } catch (const std::bad_alloc&) {
            GiveBackFreedMemory();
        }
    }
    return work(1u);
}

} // namespace parrotix
