// The programs' calls into the system beyond Qt and the file calls: how many threads may
// work, and how the C library's heaps grow for them. Each says why it is there.
#pragma once

namespace parrotix {

// The threads the programs learn and read on by default: the cores this process may run on
// (its affinity, which taskset, a cgroup or a container narrows; sched_getaffinity), up to
// where more stopped paying; at least 1. Every pool of threads is sized from it.
unsigned DefaultLearningJobs();

// Makes each heap grow in steps of 8 MiB instead of glibc's 128 KiB, once, before any thread
// starts (mallopt). Every step changes the process's address space, which holds up the other
// threads' page faults meanwhile, and learning starts a thread per core whose heaps all grow
// at once (row "heaps grown in large steps" of core/detail/README.md). Pages of a step that
// are never touched cost nothing. Where the C library is not glibc it does nothing.
void GrowHeapsInLargeSteps();

} // namespace parrotix
