// One round of each thing the benchmark compares, moving one file.
#pragma once

#include <string>

namespace bench {

struct Setup {
    std::string bin_dir;   // where server, client and client_probe are
    std::string work_dir;  // scratch files and sockets
    int sender_cpu = -1;   // pinning, -1 for none
    int receiver_cpu = -1;
};

struct Sample {
    bool ok = false;
    double bytes_per_second = 0;         // the figure this contender is judged by
    double client_bytes_per_second = 0;  // ours: the client's own figure
    double wall_seconds = 0;
    double cpu_seconds = 0;  // sender and receiver together
    long sender_rss_kb = 0;
    long receiver_rss_kb = 0;
    std::string error;
};

// The server starting the client, as a user runs them; judged by the
// server's own report line, with the wall clock of the whole run beside it.
Sample run_ours(const Setup& setup, const std::string& file, unsigned long long size);

// A minimal loop of bare system calls: 8 KiB file reads, 8 KiB writes to a
// connected Unix-domain stream socket, 8 KiB reads on the other end.
Sample run_raw_loop(const Setup& setup, const std::string& file, unsigned long long size);

// The ceiling of our data path's shape: a bare ring in memory shared by two
// processes, 8 KiB file reads copied in, 8 KiB copies out, no checks.
Sample run_bare_ring(const Setup& setup, const std::string& file, unsigned long long size);

// socat relaying the file over a Unix socket to /dev/null, 8 KiB blocks.
Sample run_socat(const Setup& setup, const std::string& file, unsigned long long size);

// pv piping the file to dd bs=8k.
Sample run_pv_dd(const Setup& setup, const std::string& file, unsigned long long size);

// Wall seconds of the whole run for a one-byte file, ours; and of two bare
// process starts (each a spawn and wait of /bin/true) for comparison.
double whole_run_seconds(const Setup& setup, const std::string& one_byte_file);
double two_process_starts_seconds();

}  // namespace bench
