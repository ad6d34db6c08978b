// Starting and timing the processes that a benchmark round is made of.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

struct Usage {
    double cpu_seconds = 0;  // user and system time of the process itself
    long maxrss_kb = 0;
    int status = 0;  // wait status
};

struct Spawn {
    std::vector<std::string> argv;
    std::vector<std::string> env;  // NAME=VALUE added to ours
    int cpu = -1;                  // pin to this CPU when >= 0
    int stdout_fd = -1;            // -1: /dev/null
};

// Starts a process (its standard input and error are /dev/null). Returns its pid, or -1.
pid_t start(const Spawn& spawn);

// Waits for `pid` and returns its own resource use, read while it is a zombie,
// so that whatever it reaped itself is not counted as its own time.
Usage finish(pid_t pid);

double now_seconds();

}  // namespace bench
