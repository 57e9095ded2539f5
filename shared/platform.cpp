#include "platform.h"

#include "parallel/parallel_learner.h"

#include <algorithm>
#include <cstdlib> // defines __GLIBC__ where the C library is glibc
#include <ctime>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace parrotix {

namespace {

bool AddressSpaceLimited() {
    rlimit limit{};
    return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

} // namespace

unsigned DefaultLearningJobs() {
    if (AddressSpaceLimited())
        return 1;
    unsigned cores = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        cores = static_cast<unsigned>(CPU_COUNT(&set));
    if (cores == 0)
        cores = std::thread::hardware_concurrency();
    return std::clamp(cores, 1u, kMaxUsefulLearningJobs);
}

void SetUpHeaps() {
#if defined(__GLIBC__)
    // It also fixes glibc's mmap threshold at its default of 128 KiB, where it would otherwise
    // rise with the blocks freed: big arrays stay in blocks of their own, which realloc moves
    // by remapping.
    mallopt(M_TOP_PAD, 8 << 20);
    if (AddressSpaceLimited())
        mallopt(M_ARENA_MAX, 1);
#endif
}

void GiveBackFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

std::uint32_t NewRandomSeed() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::uint64_t nanoseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
                                      static_cast<std::uint64_t>(now.tv_nsec);
    const std::uint64_t mixed = nanoseconds ^ static_cast<std::uint64_t>(getpid());
    return static_cast<std::uint32_t>(mixed ^ (mixed >> 32));
}

} // namespace parrotix
