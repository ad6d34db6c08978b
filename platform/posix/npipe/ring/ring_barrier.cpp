/*
 * Asks the kernel about membarrier(2) and issues it. Both yes-or-no answers sit in function-local
 * statics, so the first call settles each for the life of the process, failure included. Only the
 * barrier itself is a new system call each time.
 */
#include "ring_barrier.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace npipe::detail {
namespace {

bool single_threaded()
{
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) return false;
    char line[256];
    bool one = false;
    while (std::fgets(line, sizeof(line), status) != nullptr) {
        if (std::strncmp(line, "Threads:", 8) == 0) {
            one = std::strtol(line + 8, nullptr, 10) == 1;
            break;
        }
    }
    std::fclose(status);
    return one;
}

}  // namespace

bool barrier_available()
{
    static const bool available = [] {
        long commands = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
        // An error returns -1, whose set bits would pass the mask test alone.
        return commands > 0 && (commands & MEMBARRIER_CMD_GLOBAL_EXPEDITED) != 0;
    }();
    return available;
}

bool registered_for_barrier()
{
    // More than one thread short-circuits the registering call.
    static const bool registered =
        single_threaded() && syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_GLOBAL_EXPEDITED, 0, 0) == 0;
    return registered;
}

bool barrier_on_publishers(RingCounts& counts)
{
    if (syscall(SYS_membarrier, MEMBARRIER_CMD_GLOBAL_EXPEDITED, 0, 0) != 0) return false;
    ++counts.barriers;
    return true;
}

}  // namespace npipe::detail
