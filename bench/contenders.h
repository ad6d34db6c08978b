// One run of each thing the benchmark compares, each timed by the wall clock
// of its whole command: from its first process's start until all of its
// processes have ended.
#pragma once

#include <string>

namespace bench {

struct Setup {
    std::string bin_dir;   // where server, client and bare_start are
    std::string work_dir;  // sockets
};

struct Sample {
    bool ok = false;
    double wall_seconds = 0;  // the whole command; every ratio is made of these
    double cpu_seconds = 0;   // user and system time of all of the command's processes
    // Ours: the programs' own report lines, in bytes a second; NaN elsewhere.
    double server_bytes_per_second = 0;
    double client_bytes_per_second = 0;
    // Peak memory of each program in KiB, from a run traced for it (see
    // trace_memory); 0 otherwise, and for the forks of this program.
    long sender_rss_kb = 0;
    long receiver_rss_kb = 0;
    std::string error;
};

// The server starting the client, as a user runs them: from the server's
// start until the server and the client have both ended.
Sample run_ours(const Setup& setup, const std::string& file, unsigned long long size);

// A minimal loop of bare system calls in two forks of this program: 8 KiB
// file reads, 8 KiB writes to a connected Unix-domain stream socket, 8 KiB
// reads on the other end.
Sample run_raw_loop(const Setup& setup, const std::string& file, unsigned long long size);

// Today's shape of our data path with nothing else: two forks of this
// program and a 256 KiB ring in memory they share, the file read 64 KiB at a
// time and each 8 KiB block copied in with our copy routine and out again;
// no checks, no liveness, no sleeping. Not a ceiling: other shapes are faster.
Sample run_bare_ring(const Setup& setup, const std::string& file, unsigned long long size);

// socat relaying the file over a Unix socket to /dev/null, 8 KiB blocks.
Sample run_socat(const Setup& setup, const std::string& file, unsigned long long size);

// pv -q FILE | dd bs=8k of=/dev/null, both started as a shell would start them.
Sample run_pv_dd(const Setup& setup, const std::string& file, unsigned long long size);

// A one-byte whole run of ours, and two bare process starts measured the
// same way: bare_start starting bare_start as the server starts the client,
// from the first start until both have ended.
Sample run_two_bare_starts(const Setup& setup);

}  // namespace bench
