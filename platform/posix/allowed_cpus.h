// How many CPUs the calling thread may run on: what the speed mechanisms
// size themselves by (the ring, the read-ahead thread, the first waits).
#pragma once

#include <sched.h>

namespace platform::posix {

// 0 where the kernel does not say, which every caller takes as "not more
// than one".
inline int allowed_cpus()
{
    cpu_set_t allowed;
    return sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
}

}  // namespace platform::posix
