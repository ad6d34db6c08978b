#include "contenders.h"

#include "process.h"
#include "ring_copy.h"
#include "ring_layout.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace bench {
namespace {

constexpr std::size_t kBlock = 8192;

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

// A program that starts another and ends (the server; bare_start), run as a
// whole: started with its output on a pipe that this process reads to the
// end, then reaped, and every process it left reaped too (they come here, the
// subreaper, when their parent ends first).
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

// Two processes started here (forks or programs), timed from before the
// first start until both have ended.
struct PairRun {
    double cpu_before = 0;
    double begin = 0;

    PairRun() : cpu_before(children_cpu_seconds()), begin(now_seconds()) {}

    Sample end(pid_t sender, pid_t receiver) const
    {
        // A receiver whose sender never started would wait for it for ever.
        if (sender <= 0 && receiver > 0) kill(receiver, SIGTERM);
        Usage s = sender > 0 ? finish(sender) : Usage{};
        Usage r = receiver > 0 ? finish(receiver) : Usage{};
        Sample sample;
        sample.wall_seconds = now_seconds() - begin;
        sample.cpu_seconds = children_cpu_seconds() - cpu_before;
        sample.ok = sender > 0 && receiver > 0 && exited_zero(s.status) && exited_zero(r.status);
        sample.server_bytes_per_second = NAN;
        sample.client_bytes_per_second = NAN;
        sample.sender_rss_kb = s.peak_kb;
        sample.receiver_rss_kb = r.peak_kb;
        if (!sample.ok) sample.error = "a process failed";
        return sample;
    }
};

void raw_sender(const std::string& file, int socket_fd)
{
    int fd = open(file.c_str(), O_RDONLY);
    char buffer[kBlock];
    ssize_t n;
    while ((n = read(fd, buffer, kBlock)) > 0) {
        ssize_t off = 0;
        while (off < n) {
            ssize_t w = send(socket_fd, buffer + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
            if (w <= 0) _exit(1);
            off += w;
        }
    }
    _exit(n == 0 ? 0 : 1);
}

void raw_receiver(int socket_fd)
{
    char buffer[kBlock];
    while (read(socket_fd, buffer, kBlock) > 0) {
    }
    _exit(0);
}

// Each side spins while the other moves and yields the CPU only when that
// takes long. The ring's size and the data's place after the header are
// ours (ring_layout.h), so the two differ only in what ours does besides
// moving the bytes.
constexpr std::size_t kBareRingBytes = npipe::detail::kRingBytes;
constexpr std::size_t kBareReadBytes = 64 * 1024;

struct BareRing {
    alignas(64) std::atomic<std::uint64_t> head;
    std::atomic<std::uint32_t> done;
    alignas(64) std::atomic<std::uint64_t> tail;
    alignas(npipe::detail::kHeaderBytes) unsigned char data[kBareRingBytes];
};
static_assert(offsetof(BareRing, data) == npipe::detail::kHeaderBytes);

void relax(int* spins)
{
    if (++*spins < 4096) {
#if defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    } else {
        sched_yield();
        *spins = 0;
    }
}

void bare_ring_sender(const std::string& file, BareRing* ring, npipe::detail::StoreKind kind)
{
    int fd = open(file.c_str(), O_RDONLY);
    static unsigned char ahead[kBareReadBytes];
    unsigned char buffer[kBlock];
    ssize_t got;
    std::uint64_t head = 0;
    while ((got = read(fd, ahead, kBareReadBytes)) > 0) {
        for (std::size_t off = 0; off < static_cast<std::size_t>(got); off += kBlock) {
            std::size_t n = std::min(kBlock, static_cast<std::size_t>(got) - off);
            std::memcpy(buffer, ahead + off, n);
            int spins = 0;
            while (kBareRingBytes - (head - ring->tail.load(std::memory_order_acquire)) < n) relax(&spins);
            npipe::detail::copy_into_ring(ring->data, kBareRingBytes, head, buffer, n, kind);
            npipe::detail::publish_fence(kind);
            head += n;
            ring->head.store(head, std::memory_order_release);
        }
    }
    ring->done.store(1, std::memory_order_release);
    _exit(got == 0 ? 0 : 1);
}

void bare_ring_receiver(BareRing* ring)
{
    unsigned char buffer[kBlock];
    std::uint64_t tail = 0;
    for (;;) {
        int spins = 0;
        std::uint64_t head;
        while ((head = ring->head.load(std::memory_order_acquire)) == tail) {
            if (ring->done.load(std::memory_order_acquire) != 0 && ring->head.load() == tail) _exit(0);
            relax(&spins);
        }
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(head - tail, kBlock));
        npipe::detail::copy_out_of_ring(ring->data, kBareRingBytes, tail, buffer, n);
        tail += n;
        ring->tail.store(tail, std::memory_order_release);
    }
}

}  // namespace

Sample run_ours(const Setup& setup, const std::string& file, unsigned long long size)
{
    Spawn spawn;
    spawn.argv = {setup.bin_dir + "/server", unique_pipe_name(), file, setup.bin_dir + "/client"};
    WholeRun run = run_whole(spawn);
    Sample s;
    s.wall_seconds = run.wall_seconds;
    s.cpu_seconds = run.cpu_seconds;
    s.server_bytes_per_second = figure_after(run.output, "SERVER: Transfer speed was ");
    s.client_bytes_per_second = figure_after(run.output, "CLIENT: Transfer speed was ");
    s.ok = run.ok && run.output.find("SERVER: Done!") != std::string::npos &&
           run.output.find("CLIENT: Done! " + std::to_string(size) + " Bytes") != std::string::npos;
    if (!s.ok) s.error = "transfer failed: " + run.output;
    // When traced, the client is whichever process the server started.
    s.sender_rss_kb = run.program.peak_kb;
    for (const auto& [pid, peak] : traced_peaks_kb())
        if (pid != run.program.pid) s.receiver_rss_kb = std::max(s.receiver_rss_kb, peak);
    return s;
}

Sample run_two_bare_starts(const Setup& setup)
{
    Spawn spawn;
    spawn.argv = {setup.bin_dir + "/bare_start", "spawn"};
    WholeRun run = run_whole(spawn);
    Sample s;
    s.ok = run.ok;
    s.wall_seconds = run.wall_seconds;
    s.cpu_seconds = run.cpu_seconds;
    if (!s.ok) s.error = "bare_start failed";
    return s;
}

Sample run_raw_loop(const Setup&, const std::string& file, unsigned long long)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
    PairRun run;
    pid_t receiver = fork();
    if (receiver == 0) {
        close(fds[0]);
        raw_receiver(fds[1]);
    }
    pid_t sender = fork();
    if (sender == 0) {
        close(fds[1]);
        raw_sender(file, fds[0]);
    }
    close(fds[0]);
    close(fds[1]);
    return run.end(sender, receiver);
}

Sample run_bare_ring(const Setup&, const std::string& file, unsigned long long)
{
    const auto kind = std::getenv("NPIPE_BENCH_CACHED") ? npipe::detail::StoreKind::kCached : npipe::detail::StoreKind::kStreaming;
    void* map = mmap(nullptr, sizeof(BareRing), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return {};
    auto* ring = new (map) BareRing{};
    PairRun run;
    pid_t receiver = fork();
    if (receiver == 0) bare_ring_receiver(ring);
    pid_t sender = fork();
    if (sender == 0) bare_ring_sender(file, ring, kind);
    Sample sample = run.end(sender, receiver);
    munmap(map, sizeof(BareRing));
    return sample;
}

Sample run_socat(const Setup& setup, const std::string& file, unsigned long long)
{
    std::string socket_path = setup.work_dir + "/socat.sock";
    unlink(socket_path.c_str());
    PairRun run;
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
    pid_t sender = start(send);
    Sample sample = run.end(sender, receiver);
    unlink(socket_path.c_str());
    return sample;
}

Sample run_pv_dd(const Setup&, const std::string& file, unsigned long long)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    PairRun run;
    Spawn send;
    send.argv = {"/usr/bin/pv", "-q", file};
    send.stdout_fd = fds[1];
    pid_t sender = start(send);
    Spawn receive;
    receive.argv = {"/bin/dd", "bs=8k", "of=/dev/null", "status=none"};
    receive.stdin_fd = fds[0];
    pid_t receiver = start(receive);
    close(fds[0]);
    close(fds[1]);
    return run.end(sender, receiver);
}

}  // namespace bench
