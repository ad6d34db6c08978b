// Starting, timing and reaping the processes that a benchmark round is made of.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

struct Usage {
    pid_t pid = -1;
    int status = 0;       // wait status
    long peak_kb = 0;     // peak memory, when traced (see trace_memory); else 0
};

struct Spawn {
    std::vector<std::string> argv;  // argv[0] is the program's path
    int stdin_fd = -1;              // -1: /dev/null
    int stdout_fd = -1;             // -1: /dev/null
};

// Makes this process the reaper of its orphaned descendants, so that a
// program's own children come back to it when their parent ends first.
void become_subreaper();

// Kills (SIGKILL) every process descended from this one, which must be
// their subreaper (become_subreaper), and waits until none is left running,
// up to half a second; they stay unreaped.
void kill_descendants();

// Starts a process with posix_spawn, as the server starts the client: its
// standard error is /dev/null, no other descriptor is passed on. Returns its
// pid, or -1.
pid_t start(const Spawn& spawn);

// Waits for `pid` (or for any child, -1) to end; pid -1 in the result when
// there is no child left.
Usage finish(pid_t pid);

// Reaps every child still left (orphans handed over by their parents),
// waiting for each to end.
std::vector<Usage> finish_all();

// While on, start() traces what it starts and each process it starts in
// turn, and finish() stops each at its exit to read its peak resident memory
// (the kernel's figure for the process as it ends; wait4's would also count
// the memory of whoever started it, this benchmark included). Slower: for
// runs that are not timed.
void trace_memory(bool on);
bool tracing_memory();

// While tracing, resumes every traced process that has stopped, without
// waiting: for a caller that waits on something else in the meantime.
void tend_traced();

// Peak memory in KiB of every traced process that ended since tracing was
// turned on, by pid.
const std::map<pid_t, long>& traced_peaks_kb();

// User and system seconds of every descendant reaped so far.
double children_cpu_seconds();

double now_seconds();

}  // namespace bench
