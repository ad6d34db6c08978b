// One run of each thing the benchmark compares, each a program (or a
// pipeline of programs) started with posix_spawn and timed by the wall clock
// of its whole command: from its first process's start until all of its
// processes have ended.
#pragma once

#include "command.h"

#include <string>

namespace bench {

struct Setup {
    std::string bin_dir;   // where server, client, raw_loop, bare_ring and bare_start are
    std::string work_dir;  // sockets
};

struct Sample {
    bool ok = false;
    double wall_seconds = 0;  // the whole command; every ratio is made of these
    double cpu_seconds = 0;   // user and system time of all of the command's processes
    // Ours: the programs' own report lines, in bytes a second; NaN elsewhere.
    double server_bytes_per_second = 0;
    double client_bytes_per_second = 0;
    // Peak memory of the sending and the receiving program in KiB, from a run
    // traced for it (see trace_memory); 0 otherwise.
    long sender_rss_kb = 0;
    long receiver_rss_kb = 0;
    std::string error;
};

// The server starting the client, as a user runs them: from the server's
// start until the server and the client have both ended.
Sample run_ours(const Setup& setup, const std::string& file, unsigned long long size);

// One of the benchmark's own programs given the file, which starts its
// receiving half as the server starts the client (raw_loop, bare_ring), run
// as ours is: until it and all it started have ended.
Sample run_own_program(const Setup& setup, const std::string& program, const std::string& file);

// socat relaying the file over a Unix socket to /dev/null, 8 KiB blocks.
Sample run_socat(const Setup& setup, const std::string& file);

// A command's stages started as a shell starts a pipeline (pv -q FILE | dd
// bs=8k of=/dev/null, or one of the user's), the first reading /dev/null and
// the last writing to it; ok when every stage exited 0.
Sample run_pipeline(const Command& command, const std::string& file);

// Two bare process starts measured as ours' whole run is: bare_start
// starting bare_start as the server starts the client, from the first start
// until both have ended.
Sample run_two_bare_starts(const Setup& setup);

}  // namespace bench
