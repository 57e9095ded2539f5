// How many threads a program learns a large text on by default.
#pragma once

namespace parrotix {

// The cores this process may run on (its affinity, which a container or taskset narrows),
// up to where more stopped making learning faster; at least 1.
unsigned DefaultLearningJobs();

} // namespace parrotix
