// The bound of our shape for the data path: the bare ring (bare_ring.cpp)
// with, one at a time, what ours must do that it does not. RING_BOUND_STEP:
//   0  the bare ring, waiting as it did before it took step 6's waits
//   1  the sender waits for its receiver's readiness before its first copy
//   2  the receiver makes the ring (a sealed memfd, its pages made) and offers
//      it with its readiness on a socket; the sender checks the seals, the
//      size and the page before it maps it
//   3  the sender opens the file and finds its size only once the receiver
//      is there, before it reads the readiness, and sends a header (name and
//      size) on the socket first, which the receiver reads before the ring
//   4  the pipe's files: the sender's socket is bound in a directory of its
//      own beside a lock file, the receiver connects by its path, and both
//      files go at the end
//   5  both print their lines, and each end unmaps its ring at the end
//   6  as ours and the bare ring now wait: a spin looks at the peer's counter every 1.5 us, and
//      the writer copies on the reader's count as last seen while that
//      leaves room, checking the count after the copy, before it publishes
//
//   ring_bound FILE      sends FILE to a receiver it starts
//   ring_bound           receives (standard input: the ring, or from step 2 the socket)
//   ring_bound - PATH    receives from step 4: connects to the socket at PATH
//
// Not a contender: a prototype of the bound for the transfer of 1 MiB and more
// (docs/benchmark.md), linked as the programs are.
#include "bare_ring_parts.h"
#include "cpu_rules.h"
#include "ring_copy.h"
#include "ring_layout.h"
#include "spawn_self.h"
#include "store_choice.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using namespace bench::bare;
using npipe::detail::StoreKind;

int step()
{
    static const int n = [] { const char* e = std::getenv("RING_BOUND_STEP"); return e ? std::atoi(e) : 0; }();
    return n;
}

// Step 6: the pauses between two looks of a spin, about 1.5 us here, and
// the looks that then make up the spin's 60 us.
int pauses_per_look() { return step() >= 6 ? kPausesPerLook : 1; }
int looks_per_spin(int spins) { return step() >= 6 ? spins / kPausesPerLook : spins; }

struct Ring {
    alignas(64) std::atomic<std::uint64_t> head;
    std::atomic<std::uint32_t> ready;
    std::uint32_t magic;
    std::atomic<std::uint32_t> done;
    alignas(64) std::atomic<std::uint64_t> tail;
    alignas(64) std::atomic<std::uint32_t> reader_sleeping;
    alignas(64) std::atomic<std::uint32_t> writer_sleeping;
    std::uint64_t capacity;  // set before the receiver starts
    // The data follows the header, `capacity` bytes of it.
    unsigned char* data() { return reinterpret_cast<unsigned char*>(this) + npipe::detail::kHeaderBytes; }
};
static_assert(sizeof(Ring) <= npipe::detail::kHeaderBytes);

Ring* map_ring(int fd, std::size_t bytes)
{
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    return map == MAP_FAILED ? nullptr : static_cast<Ring*>(map);
}

// Step 2 on: the offer that comes with the readiness, checked as ours checks it.
Ring* take_offer(int sock, std::uint64_t capacity)
{
    char ready[6];
    iovec iov{ready, sizeof(ready)};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    if (recvmsg(sock, &msg, MSG_CMSG_CLOEXEC) != 6) return nullptr;
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    if (cm == nullptr || cm->cmsg_type != SCM_RIGHTS) return nullptr;
    int fd;
    std::memcpy(&fd, CMSG_DATA(cm), sizeof(fd));
    struct stat st {};
    int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & F_SEAL_SHRINK) == 0 || fstat(fd, &st) != 0 ||
        static_cast<std::uint64_t>(st.st_size) != capacity + npipe::detail::kHeaderBytes)
        return nullptr;
    Ring* ring = map_ring(fd, static_cast<std::size_t>(st.st_size));
    close(fd);
    if (ring == nullptr || ring->magic != npipe::detail::kMagic || ring->capacity != capacity || ring->head.load() != 0) return nullptr;
    return ring;
}

void print_lines(int n, const char* who)
{
    for (int i = 0; i < n; ++i) std::printf("%s: a line of the kind ours prints, %d\n", who, i);
}

int send_file(const char* file)
{
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    if (step() >= 5) print_lines(2, "SERVER");
    char dir[64], sock_path[100], lock_path[100];
    std::snprintf(dir, sizeof(dir), "/tmp/ring_bound-%u", static_cast<unsigned>(geteuid()));
    std::snprintf(sock_path, sizeof(sock_path), "%s/%d.sock", dir, static_cast<int>(getpid()));
    std::snprintf(lock_path, sizeof(lock_path), "%s/%d.lock", dir, static_cast<int>(getpid()));
    int socks[2] = {-1, -1};
    if (step() >= 4) {
        // The pipe's files: a lock and a bound socket, both removed at the end.
        mkdir(dir, 0700);
        int lock = open(lock_path, O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) return 1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, sock_path, sizeof(address.sun_path) - 1);
        int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listener, 4) != 0)
            return 1;
        socks[0] = listener;
    } else if (step() >= 2 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socks) != 0) {
        return 1;
    }
    // From step 3 the file is opened and sized once the receiver is there,
    // before its readiness is read, as the programs must.
    int fd = -1;
    struct stat st {};
    auto open_file = [&] { return (fd = open(file, O_RDONLY | O_CLOEXEC)) >= 0 && fstat(fd, &st) == 0; };
    const platform::posix::CpuRule& rule = platform::posix::cpu_rule_here();
    const std::uint64_t capacity = rule.ring_bytes;
    const std::size_t ring_bytes = npipe::detail::kHeaderBytes + capacity;
    if (step() < 3 && !open_file()) return 1;
    Ring* ring = nullptr;
    int ring_fd = -1;
    if (step() < 2) {
        ring_fd = memfd_create("bare ring", MFD_CLOEXEC);
        if (ring_fd < 0 || ftruncate(ring_fd, static_cast<off_t>(ring_bytes)) != 0) return 1;
        ring = map_ring(ring_fd, ring_bytes);
        if (ring == nullptr) return 1;
        ring->capacity = capacity;
    }
    const std::uint64_t half = capacity / 2;
    static char self[] = "/proc/self/exe";
    static char path_arg[100];
    static char dash[] = "-";
    std::strcpy(path_arg, sock_path);
    char* receiver_argv[] = {self, step() >= 4 ? dash : nullptr, path_arg, nullptr};
    const pid_t receiver = bench::spawn_second_half(self, receiver_argv, step() >= 4 ? -1 : step() >= 2 ? socks[1] : ring_fd);
    if (receiver < 0) return 1;
    int sock = socks[0];
    if (step() >= 4) {
        sock = accept4(socks[0], nullptr, nullptr, SOCK_CLOEXEC);
        if (sock < 0) return 1;
    } else if (step() >= 2) {
        close(socks[1]);
    }
    if (step() >= 3 && !open_file()) return 1;
    if (step() >= 2) {
        ring = take_offer(sock, capacity);
        if (ring == nullptr) return 1;
    } else if (step() >= 1) {
        // As ours waits for the readiness.
        while (ring->ready.load(std::memory_order_acquire) == 0) sched_yield();
    }
    if (step() >= 3) {
        unsigned char header[4 + 256 + 4] = {};
        const std::uint32_t name_len = static_cast<std::uint32_t>(std::strlen(file) + 1);
        const std::uint32_t size = static_cast<std::uint32_t>(st.st_size);
        if (name_len > 256) return 1;
        std::memcpy(header, &name_len, 4);
        std::memcpy(header + 4, file, name_len);
        std::memcpy(header + 4 + name_len, &size, 4);
        if (write(sock, header, 8 + name_len) != static_cast<ssize_t>(8 + name_len)) return 1;
    }

    // On one CPU the reader takes the lines from this cache. Where ours
    // times both kinds of stores, so does this; elsewhere it streams.
    const bool choose = rule.times_stores;
    npipe::detail::StoreChoice choice;
    npipe::detail::RingCounts counts;
    const int spins = rule.waits_look ? kSpins : 0;
    FileParts parts(fd, static_cast<unsigned long long>(st.st_size) >= kReadAheadFileBytes && rule.reads_file_on_thread);
    unsigned char block[kBlock];
    std::uint64_t head = 0;
    std::uint64_t seen_tail = 0;
    const bool known_room_first = step() >= 6;
    const unsigned char* bytes = nullptr;
    std::size_t count = 0;
    bool read_well = true;
    while ((read_well = parts.next(&bytes, &count)) && count > 0) {
        for (std::size_t off = 0; off < count; off += kBlock) {
            const std::size_t n = std::min(kBlock, count - off);
            std::memcpy(block, bytes + off, n);
            const bool known_room = known_room_first && capacity - (head - seen_tail) >= n;
            if (known_room) __builtin_prefetch(&ring->tail);
            for (int spin = 0; !known_room && capacity - (head - (seen_tail = ring->tail.load(std::memory_order_acquire))) < n;
                 ++spin) {
                if (spin < looks_per_spin(spins)) {
                    for (int k = 0; k < pauses_per_look(); ++k) relax();
                    continue;
                }
                ring->writer_sleeping.store(1, std::memory_order_seq_cst);
                if (capacity - (head - ring->tail.load(std::memory_order_seq_cst)) >= n) {
                    ring->writer_sleeping.store(0, std::memory_order_relaxed);
                    break;
                }
                // A receiver that has ended frees no more room.
                if (!sleep_on(&ring->writer_sleeping) && waitpid(receiver, nullptr, WNOHANG) == receiver) return 1;
            }
            const StoreKind kind = choose ? choice.kind() : rule.waits_look ? StoreKind::kStreaming : StoreKind::kCached;
            npipe::detail::copy_into_ring(ring->data(), capacity, head, block, n, kind);
            npipe::detail::publish_fence(kind);
            // As ours checks the reader's count before it publishes.
            if (known_room) {
                const std::uint64_t tail = ring->tail.load(std::memory_order_acquire);
                if (tail - seen_tail > head - seen_tail) return 1;
                seen_tail = tail;
            }
            if (choose && choice.wrote(n)) choice.stretch_ended(now_ns(), counts);
            head += n;
            ring->head.store(head, std::memory_order_seq_cst);
            if (ring->reader_sleeping.load(std::memory_order_seq_cst) != 0 &&
                head - ring->tail.load(std::memory_order_acquire) >= half)
                wake(&ring->reader_sleeping);
        }
    }
    ring->done.store(1, std::memory_order_seq_cst);
    wake(&ring->reader_sleeping);
    if (step() >= 5) print_lines(3, "SERVER");
    if (step() >= 4) {
        unlink(sock_path);
        unlink(lock_path);
        shutdown(sock, SHUT_RDWR);
    }
    if (step() >= 5) munmap(ring, ring_bytes);
    return read_well ? 0 : 1;
}

Ring* make_and_offer(int sock)
{
    const std::uint64_t capacity = platform::posix::cpu_rule_here().ring_bytes;
    const std::size_t bytes = npipe::detail::kHeaderBytes + capacity;
    int fd = memfd_create("ring", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        return nullptr;
    Ring* ring = map_ring(fd, bytes);
    if (ring == nullptr) return nullptr;
    ring->capacity = capacity;
    ring->magic = npipe::detail::kMagic;
    iovec iov{const_cast<char*>("READY"), 6};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(cm), &fd, sizeof(int));
    if (sendmsg(sock, &msg, MSG_NOSIGNAL) != 6) return nullptr;
    close(fd);
    return ring;
}

bool read_all(int fd, void* to, std::size_t n)
{
    auto* p = static_cast<unsigned char*>(to);
    while (n > 0) {
        ssize_t got = read(fd, p, n);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

int receive(const char* path)
{
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    if (step() >= 5) print_lines(2, "CLIENT");
    Ring* ring = nullptr;
    int sock = STDIN_FILENO;
    if (step() >= 4) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
        sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sock < 0 || connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 1;
    }
    if (step() >= 2) {
        ring = make_and_offer(sock);
        if (ring == nullptr) return 1;
    } else {
        struct stat st {};
        if (fstat(STDIN_FILENO, &st) != 0) return 1;
        ring = map_ring(STDIN_FILENO, static_cast<std::size_t>(st.st_size));
        if (ring == nullptr) return 1;
        if (ring->capacity + npipe::detail::kHeaderBytes != static_cast<std::uint64_t>(st.st_size)) return 1;
        ring->ready.store(1, std::memory_order_release);
    }
    if (step() >= 3) {
        std::uint32_t name_len = 0, size = 0;
        char name[256];
        if (!read_all(sock, &name_len, 4) || name_len > 256 || !read_all(sock, name, name_len) || !read_all(sock, &size, 4))
            return 1;
    }
    const std::uint64_t capacity = ring->capacity;
    const std::uint64_t half = capacity / 2;
    const pid_t sender = getppid();
    const int spins = platform::posix::cpu_rule_here().waits_look ? kSpins : 0;
    unsigned char block[kBlock];
    std::uint64_t tail = 0;
    for (;;) {
        std::uint64_t head;
        for (int spin = 0; (head = ring->head.load(std::memory_order_acquire)) == tail; ++spin) {
            if (ring->done.load(std::memory_order_acquire) != 0 && ring->head.load(std::memory_order_acquire) == tail) {
                if (step() >= 5) {
                    print_lines(4, "CLIENT");
                    munmap(ring, capacity + npipe::detail::kHeaderBytes);
                }
                return 0;
            }
            if (spin < looks_per_spin(spins)) {
                for (int k = 0; k < pauses_per_look(); ++k) relax();
                continue;
            }
            ring->reader_sleeping.store(1, std::memory_order_seq_cst);
            if (ring->head.load(std::memory_order_seq_cst) != tail || ring->done.load(std::memory_order_seq_cst) != 0) {
                ring->reader_sleeping.store(0, std::memory_order_relaxed);
                continue;
            }
            // A sender that ended without saying so sends no more.
            if (!sleep_on(&ring->reader_sleeping) && getppid() != sender && ring->done.load() == 0) return 1;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(head - tail, kBlock));
        npipe::detail::copy_out_of_ring(ring->data(), capacity, tail, block, n);
        tail += n;
        ring->tail.store(tail, std::memory_order_seq_cst);
        if (ring->writer_sleeping.load(std::memory_order_seq_cst) != 0 &&
            capacity - (ring->head.load(std::memory_order_acquire) - tail) >= half)
            wake(&ring->writer_sleeping);
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "-") == 0) return receive(argv[2]);
    return argc < 2 ? receive(nullptr) : send_file(argv[1]);
}
