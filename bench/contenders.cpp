#include "contenders.h"

#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace bench {
namespace {

bool exited_zero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string read_all(int fd)
{
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// The figure after `prefix` on the line that starts with it; NaN when absent.
double figure_after(const std::string& text, const std::string& prefix)
{
    std::size_t at = text.find(prefix);
    if (at == std::string::npos) return NAN;
    return std::strtod(text.c_str() + at + prefix.size(), nullptr);
}

std::string unique_pipe_name()
{
    static int counter = 0;
    return "\\PIPE\\BENCH\\" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// A program that starts another and ends (the server; raw_loop, bare_ring,
// bare_start), run as a whole: started with its output on a pipe that this
// process reads to the end, then reaped, and every process it left reaped
// too (they come here, the subreaper, when their parent ends first).
struct WholeRun {
    bool ok = false;  // the program and all it left exited 0
    double wall_seconds = 0;
    double cpu_seconds = 0;
    std::string output;
    Usage program;
    std::vector<Usage> left;
};

WholeRun run_whole(Spawn spawn)
{
    const bool traced = tracing_memory();
    WholeRun run;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    spawn.stdout_fd = out[1];
    double cpu_before = children_cpu_seconds();
    double begin = now_seconds();
    pid_t pid = start(spawn);
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return run;
    }
    // Read to its end, the output ends when the last process holding it has
    // ended. A traced run stops at each start and end until it is resumed, so
    // there the output is read after the end (it fits in the pipe).
    if (!traced) run.output = read_all(out[0]);
    run.program = finish(pid);
    run.left = finish_all();
    if (traced) run.output = read_all(out[0]);
    close(out[0]);
    run.wall_seconds = now_seconds() - begin;
    run.cpu_seconds = children_cpu_seconds() - cpu_before;
    run.ok = exited_zero(run.program.status);
    for (const Usage& u : run.left) run.ok = run.ok && exited_zero(u.status);
    return run;
}

// A whole run as a sample: when traced, the receiver is whichever process
// the program started.
Sample sample_of(const WholeRun& run)
{
    Sample s;
    s.ok = run.ok;
    s.wall_seconds = run.wall_seconds;
    s.cpu_seconds = run.cpu_seconds;
    s.server_bytes_per_second = NAN;
    s.client_bytes_per_second = NAN;
    s.sender_rss_kb = run.program.peak_kb;
    for (const auto& [pid, peak] : traced_peaks_kb())
        if (pid != run.program.pid) s.receiver_rss_kb = std::max(s.receiver_rss_kb, peak);
    return s;
}

// Processes started here, the first the sender and the last the receiver,
// timed from `begin` until they and any they left have ended.
Sample finish_started(double begin, double cpu_before, const std::vector<pid_t>& pids)
{
    Sample sample;
    sample.ok = true;
    std::vector<Usage> ended;
    for (pid_t pid : pids) {
        if (pid <= 0) {
            sample.ok = false;
            ended.emplace_back();
            continue;
        }
        ended.push_back(finish(pid));
        sample.ok = sample.ok && exited_zero(ended.back().status);
    }
    for (const Usage& u : finish_all()) sample.ok = sample.ok && exited_zero(u.status);
    sample.wall_seconds = now_seconds() - begin;
    sample.cpu_seconds = children_cpu_seconds() - cpu_before;
    sample.server_bytes_per_second = NAN;
    sample.client_bytes_per_second = NAN;
    sample.sender_rss_kb = ended.front().peak_kb;
    sample.receiver_rss_kb = ended.back().peak_kb;
    if (!sample.ok) sample.error = "a process failed";
    return sample;
}

}  // namespace

Sample run_ours(const Setup& setup, const std::string& file, unsigned long long size)
{
    Spawn spawn;
    spawn.argv = {setup.bin_dir + "/server", unique_pipe_name(), file, setup.bin_dir + "/client"};
    WholeRun run = run_whole(spawn);
    Sample s = sample_of(run);
    s.server_bytes_per_second = figure_after(run.output, "SERVER: Transfer speed was ");
    s.client_bytes_per_second = figure_after(run.output, "CLIENT: Transfer speed was ");
    s.ok = run.ok && run.output.find("SERVER: Done!") != std::string::npos &&
           run.output.find("CLIENT: Done! " + std::to_string(size) + " Bytes") != std::string::npos;
    if (!s.ok) s.error = "transfer failed: " + run.output;
    return s;
}

Sample run_own_program(const Setup& setup, const std::string& program, const std::string& file)
{
    Spawn spawn;
    spawn.argv = {setup.bin_dir + "/" + program, file};
    Sample s = sample_of(run_whole(spawn));
    if (!s.ok) s.error = program + " failed";
    return s;
}

Sample run_two_bare_starts(const Setup& setup)
{
    Spawn spawn;
    spawn.argv = {setup.bin_dir + "/bare_start", "spawn"};
    Sample s = sample_of(run_whole(spawn));
    s.sender_rss_kb = s.receiver_rss_kb = 0;
    if (!s.ok) s.error = "bare_start failed";
    return s;
}

Sample run_socat(const Setup& setup, const std::string& file)
{
    std::string socket_path = setup.work_dir + "/socat.sock";
    unlink(socket_path.c_str());
    const double cpu_before = children_cpu_seconds();
    const double begin = now_seconds();
    Spawn receive;
    receive.argv = {"/usr/bin/socat", "-u", "-b", "8192", "UNIX-LISTEN:" + socket_path, "OPEN:/dev/null,wronly"};
    pid_t receiver = start(receive);
    struct stat st {};
    double deadline = now_seconds() + 10;
    while (receiver > 0 && stat(socket_path.c_str(), &st) != 0 && now_seconds() < deadline) {
        tend_traced();
        usleep(50);
    }
    // The socket's file exists from the receiver's bind on, a moment before it
    // listens; the sender retries a connection refused in that moment.
    Spawn send;
    send.argv = {"/usr/bin/socat", "-u", "-b", "8192", "OPEN:" + file + ",rdonly",
                 "UNIX-CONNECT:" + socket_path + ",retry=10000,interval=0.0001"};
    pid_t sender = receiver > 0 ? start(send) : -1;
    // A receiver whose sender never started would wait for it for ever.
    if (sender < 0 && receiver > 0) kill(receiver, SIGTERM);
    Sample sample = finish_started(begin, cpu_before, {sender, receiver});
    unlink(socket_path.c_str());
    return sample;
}

Sample run_pipeline(const Command& command, const std::string& file)
{
    const std::vector<std::vector<std::string>> stages = with_file(command, file);
    const double cpu_before = children_cpu_seconds();
    const double begin = now_seconds();
    std::vector<pid_t> pids;
    int input = -1;
    for (std::size_t i = 0; i < stages.size(); ++i) {
        int next[2] = {-1, -1};
        if (i + 1 < stages.size() && pipe2(next, O_CLOEXEC) != 0) next[0] = next[1] = -1;
        Spawn spawn;
        spawn.argv = stages[i];
        spawn.stdin_fd = input;
        spawn.stdout_fd = next[1];
        // A stage that did not start leaves its neighbours an ended pipe, so none waits for ever.
        pids.push_back(i + 1 < stages.size() && next[1] < 0 ? -1 : start(spawn));
        if (input >= 0) close(input);
        if (next[1] >= 0) close(next[1]);
        input = next[0];
    }
    if (input >= 0) close(input);
    return finish_started(begin, cpu_before, pids);
}

}  // namespace bench
