// Checks that cost more than constant time where they stand, in paths that run per word or
// per follower. A distribution builds with asserts on, so these are on only where the project
// says so (PARROTIX_EXPENSIVE_CHECKS: the dev and asan presets).
#pragma once

#include <cassert>

#if defined(PARROTIX_EXPENSIVE_CHECKS)
#define PARROTIX_EXPENSIVE_ASSERT(condition) assert(condition)
#else
#define PARROTIX_EXPENSIVE_ASSERT(condition) ((void)0)
#endif
