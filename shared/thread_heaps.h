// How the C library's heaps grow, for a process that learns on many threads.
#pragma once

namespace parrotix {

// Makes each heap grow in steps of 8 MiB instead of glibc's 128 KiB, once, before any thread
// starts. Every step changes the process's address space, which holds up the other threads'
// page faults meanwhile, and learning starts a thread per core whose heaps all grow at once.
// Whole processes, 15 alternating pairs on 15 cores: learning the KJV took 0.95x as long, the
// dictionary's first 4 MB 0.87x, its first 16 MB 0.84x, the whole 0.91x. Pages of a step
// that are never touched cost nothing. Where the C library is not glibc it does nothing.
void GrowHeapsInLargeSteps();

} // namespace parrotix
