/*
 * Counts the CPUs in the calling thread's affinity mask, falls back to the hardware count, and
 * clamps the result.
 */
#include "learning_jobs.h"

#include "parallel/parallel_learner.h"

#include <algorithm>
#include <sched.h>
#include <thread>

namespace parrotix {

unsigned DefaultLearningJobs() {
    unsigned cores = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        cores = static_cast<unsigned>(CPU_COUNT(&set));
    if (cores == 0)
        cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when it cannot tell; the lower bound turns that into 1.
    return std::clamp(cores, 1u, kMaxUsefulLearningJobs);
}

} // namespace parrotix
