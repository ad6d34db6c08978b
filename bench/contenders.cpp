#include "contenders.h"

#include "process.h"
#include "ring_copy.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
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

// Both ends of the raw loop run in children of their own, so their resource
// use is theirs alone.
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

// The ceiling for the shape of our data path: two processes and a 256 KiB
// ring in memory they share, with the same copies as ours (the file read
// 64 KiB at a time, each 8 KiB block copied into the ring with the same
// copy routine, and out of it into the receiver's buffer), but no checks,
// no liveness and no sleeping: each side spins while the other moves and
// yields the CPU only when that takes long.
constexpr std::size_t kBareRingBytes = 256 * 1024;
constexpr std::size_t kBareReadBytes = 64 * 1024;

struct BareRing {
    alignas(64) std::atomic<std::uint64_t> head;
    std::atomic<std::uint32_t> done;
    alignas(64) std::atomic<std::uint64_t> tail;
    alignas(4096) unsigned char data[kBareRingBytes];
};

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

pid_t fork_pinned(int cpu)
{
    pid_t pid = fork();
    if (pid == 0 && cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        sched_setaffinity(0, sizeof(set), &set);
    }
    return pid;
}

Sample from_wall(double begin, double end, unsigned long long size, const Usage& sender, const Usage& receiver)
{
    Sample s;
    s.ok = exited_zero(sender.status) && exited_zero(receiver.status);
    s.wall_seconds = end - begin;
    s.bytes_per_second = static_cast<double>(size) / s.wall_seconds;
    s.cpu_seconds = sender.cpu_seconds + receiver.cpu_seconds;
    s.sender_rss_kb = sender.maxrss_kb;
    s.receiver_rss_kb = receiver.maxrss_kb;
    if (!s.ok) s.error = "a process failed";
    return s;
}

}  // namespace

Sample run_ours(const Setup& setup, const std::string& file, unsigned long long size)
{
    std::string usage_file = setup.work_dir + "/client_usage";
    unlink(usage_file.c_str());
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    Spawn spawn;
    spawn.argv = {setup.bin_dir + "/server", unique_pipe_name(), file, setup.bin_dir + "/client_probe"};
    spawn.env = {"NPIPE_BENCH_CLIENT=" + setup.bin_dir + "/client", "NPIPE_BENCH_USAGE=" + usage_file,
                 "NPIPE_BENCH_CLIENT_CPU=" + (setup.receiver_cpu >= 0 ? std::to_string(setup.receiver_cpu) : "")};
    spawn.cpu = setup.sender_cpu;
    spawn.stdout_fd = out[1];
    double begin = now_seconds();
    pid_t server = start(spawn);
    close(out[1]);
    // The client shares the server's output, so its end is the output's end.
    std::string text = read_all(out[0]);
    close(out[0]);
    Usage server_usage = finish(server);
    double end = now_seconds();

    Sample s;
    s.wall_seconds = end - begin;
    s.bytes_per_second = figure_after(text, "SERVER: Transfer speed was ");
    s.client_bytes_per_second = figure_after(text, "CLIENT: Transfer speed was ");
    s.sender_rss_kb = server_usage.maxrss_kb;
    std::ifstream usage(usage_file);
    long client_rss = 0;
    double client_user = 0, client_system = 0;
    int client_status = -1;
    usage >> client_rss >> client_user >> client_system >> client_status;
    s.receiver_rss_kb = client_rss;
    s.cpu_seconds = server_usage.cpu_seconds + client_user + client_system;
    s.ok = exited_zero(server_usage.status) && client_status == 0 && text.find("SERVER: Done!") != std::string::npos;
    if (!s.ok) s.error = "transfer failed: " + text;
    (void)size;
    return s;
}

Sample run_raw_loop(const Setup& setup, const std::string& file, unsigned long long size)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
    double begin = now_seconds();
    pid_t receiver = fork_pinned(setup.receiver_cpu);
    if (receiver == 0) {
        close(fds[0]);
        raw_receiver(fds[1]);
    }
    pid_t sender = fork_pinned(setup.sender_cpu);
    if (sender == 0) {
        close(fds[1]);
        raw_sender(file, fds[0]);
    }
    close(fds[0]);
    close(fds[1]);
    Usage s_usage = finish(sender);
    Usage r_usage = finish(receiver);
    return from_wall(begin, now_seconds(), size, s_usage, r_usage);
}

Sample run_bare_ring(const Setup& setup, const std::string& file, unsigned long long size)
{
    const auto kind = std::getenv("NPIPE_BENCH_CACHED") ? npipe::detail::StoreKind::kCached : npipe::detail::StoreKind::kStreaming;
    void* map = mmap(nullptr, sizeof(BareRing), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return {};
    auto* ring = new (map) BareRing{};
    double begin = now_seconds();
    pid_t receiver = fork_pinned(setup.receiver_cpu);
    if (receiver == 0) bare_ring_receiver(ring);
    pid_t sender = fork_pinned(setup.sender_cpu);
    if (sender == 0) bare_ring_sender(file, ring, kind);
    Usage s_usage = finish(sender);
    Usage r_usage = finish(receiver);
    Sample sample = from_wall(begin, now_seconds(), size, s_usage, r_usage);
    munmap(map, sizeof(BareRing));
    return sample;
}

Sample run_socat(const Setup& setup, const std::string& file, unsigned long long size)
{
    std::string socket_path = setup.work_dir + "/socat.sock";
    unlink(socket_path.c_str());
    Spawn receive;
    receive.argv = {"/usr/bin/socat", "-u", "-b", "8192", "UNIX-LISTEN:" + socket_path, "OPEN:/dev/null,wronly"};
    receive.cpu = setup.receiver_cpu;
    pid_t receiver = start(receive);
    struct stat st {};
    double deadline = now_seconds() + 10;
    while (stat(socket_path.c_str(), &st) != 0 && now_seconds() < deadline) usleep(1000);
    Spawn send_spawn;
    // The socket's file exists from the receiver's bind on, a moment before it
    // listens; the sender retries a connection refused in that moment.
    send_spawn.argv = {"/usr/bin/socat", "-u", "-b", "8192", "OPEN:" + file + ",rdonly",
                       "UNIX-CONNECT:" + socket_path + ",retry=1000,interval=0.001"};
    send_spawn.cpu = setup.sender_cpu;
    double begin = now_seconds();
    pid_t sender = start(send_spawn);
    Usage s_usage = finish(sender);
    Usage r_usage = finish(receiver);
    return from_wall(begin, now_seconds(), size, s_usage, r_usage);
}

Sample run_pv_dd(const Setup& setup, const std::string& file, unsigned long long size)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    double begin = now_seconds();
    pid_t receiver = fork_pinned(setup.receiver_cpu);
    if (receiver == 0) {
        dup2(fds[0], 0);
        execl("/bin/dd", "dd", "bs=8k", "of=/dev/null", "status=none", static_cast<char*>(nullptr));
        _exit(127);
    }
    pid_t sender = fork_pinned(setup.sender_cpu);
    if (sender == 0) {
        dup2(fds[1], 1);
        execl("/usr/bin/pv", "pv", "-q", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[0]);
    close(fds[1]);
    Usage s_usage = finish(sender);
    Usage r_usage = finish(receiver);
    return from_wall(begin, now_seconds(), size, s_usage, r_usage);
}

double whole_run_seconds(const Setup& setup, const std::string& one_byte_file)
{
    Spawn spawn;
    spawn.argv = {setup.bin_dir + "/server", unique_pipe_name(), one_byte_file, setup.bin_dir + "/client"};
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return NAN;
    spawn.stdout_fd = out[1];
    double begin = now_seconds();
    pid_t server = start(spawn);
    close(out[1]);
    std::string text = read_all(out[0]);  // ends when both programs have ended
    close(out[0]);
    Usage usage = finish(server);
    double end = now_seconds();
    return exited_zero(usage.status) ? end - begin : NAN;
}

double two_process_starts_seconds()
{
    double begin = now_seconds();
    for (int i = 0; i < 2; ++i) {
        Spawn spawn;
        spawn.argv = {"/bin/true"};
        finish(start(spawn));
    }
    return now_seconds() - begin;
}

}  // namespace bench
