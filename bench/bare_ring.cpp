// Our data path's shape with nothing else: a sender that reads the file 64 KiB
// at a time (by a read-ahead thread where ours uses one: a file of 4 MiB or
// more, and the CPUs that cpu_rules.h gives one), copies each 8 KiB block
// into a ring of ours' size for these CPUs in memory it shares with a
// receiver it starts, and the receiver copying each block out again, with
// ours' copy routines, its choice of stores and its stages of the ring. No checks and no liveness: each side spins a while
// when it must wait (where ours' first waits would look), then sleeps until
// half the ring has moved.
//
//   bare_ring FILE    sends FILE to a receiver it starts, the ring its standard input
//   bare_ring         receives from the ring on its standard input
#include "bare_ring_parts.h"
#include "cpu_rules.h"
#include "ring_copy.h"
#include "ring_layout.h"
#include "spawn_self.h"
#include "store_choice.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace {

using namespace bench::bare;
using npipe::detail::StoreKind;

struct Ring {
    alignas(64) std::atomic<std::uint64_t> head;
    std::atomic<std::uint32_t> done;
    alignas(64) std::atomic<std::uint64_t> tail;
    alignas(64) std::atomic<std::uint32_t> reader_sleeping;
    alignas(64) std::atomic<std::uint32_t> writer_sleeping;
    std::uint64_t capacity;  // set before the receiver starts
    // The data follows the header, `capacity` bytes of it.
    unsigned char* data() { return reinterpret_cast<unsigned char*>(this) + npipe::detail::kHeaderBytes; }
};
static_assert(sizeof(Ring) <= npipe::detail::kHeaderBytes);

// Mapped with the pages of the header and of the first `span` bytes of the
// data: the whole ring, or its first half while a ring of one CPU is in its
// first stage (ring_layout.h), as ours uses it. The writer makes those
// pages at its start; the rest, if the transfer gets there, at the stage's end.
Ring* map_ring(int fd, std::size_t bytes, std::size_t span, int advice)
{
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return nullptr;
    madvise(map, npipe::detail::kHeaderBytes + span, advice);
    return static_cast<Ring*>(map);
}

int send_file(const char* file)
{
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    int ring_fd = memfd_create("bare ring", MFD_CLOEXEC);
    const platform::posix::CpuRule& rule = platform::posix::cpu_rule_here();
    const std::uint64_t capacity = rule.ring_bytes;
    const std::size_t ring_bytes = npipe::detail::kHeaderBytes + capacity;
    if (fd < 0 || fstat(fd, &st) != 0 || ring_fd < 0 || ftruncate(ring_fd, static_cast<off_t>(ring_bytes)) != 0) return 1;
    const std::uint64_t stage_end = npipe::detail::first_stage_end(capacity);
    Ring* ring = map_ring(ring_fd, ring_bytes, npipe::detail::span_at(capacity, 0), MADV_POPULATE_WRITE);
    if (ring == nullptr) return 1;
    ring->capacity = capacity;
    static char self[] = "/proc/self/exe";
    char* receiver_argv[] = {self, nullptr};
    const pid_t receiver = bench::spawn_second_half(self, receiver_argv, ring_fd);
    if (receiver < 0) return 1;

    // On one CPU the reader takes the lines from this cache. Where ours
    // times both kinds of stores, so does this; elsewhere it streams.
    const bool choose = rule.times_stores;
    npipe::detail::StoreChoice choice;
    npipe::detail::RingCounts counts;
    const int spins = rule.waits_look ? kSpins : 0;
    FileParts parts(fd, static_cast<unsigned long long>(st.st_size) >= kReadAheadFileBytes && rule.reads_file_on_thread);
    unsigned char block[kBlock];
    std::uint64_t head = 0;
    // The reader stores its count at each block: while the count seen last
    // leaves room, the copy goes ahead without taking that line.
    std::uint64_t seen_tail = 0;
    const unsigned char* bytes = nullptr;
    std::size_t count = 0;
    bool read_well = true;
    while ((read_well = parts.next(&bytes, &count)) && count > 0) {
        for (std::size_t off = 0; off < count; off += kBlock) {
            const std::size_t n = std::min(kBlock, count - off);
            std::memcpy(block, bytes + off, n);
            if (head == stage_end && stage_end > 0)
                madvise(ring->data() + capacity / 2, capacity / 2, MADV_POPULATE_WRITE);
            const std::uint64_t span = npipe::detail::span_at(capacity, head);
            // The whole ring begins once all of the first stage has been read.
            auto room = [&](std::uint64_t tail) {
                return head >= stage_end && tail < stage_end ? 0 : span - (head - tail);
            };
            for (int spin = 0; room(seen_tail) < n && room(seen_tail = ring->tail.load(std::memory_order_acquire)) < n; ++spin) {
                if (spin < spins / kPausesPerLook) {
                    for (int k = 0; k < kPausesPerLook; ++k) relax();
                    continue;
                }
                ring->writer_sleeping.store(1, std::memory_order_seq_cst);
                if (room(ring->tail.load(std::memory_order_seq_cst)) >= n) {
                    ring->writer_sleeping.store(0, std::memory_order_relaxed);
                    break;
                }
                // A reader asleep for more than is left of the first stage.
                if (head == stage_end) wake(&ring->reader_sleeping);
                // A receiver that has ended frees no more room.
                if (!sleep_on(&ring->writer_sleeping) && waitpid(receiver, nullptr, WNOHANG) == receiver) return 1;
            }
            const StoreKind kind = choose ? choice.kind() : rule.waits_look ? StoreKind::kStreaming : StoreKind::kCached;
            npipe::detail::copy_into_ring(ring->data(), span, head, block, n, kind);
            npipe::detail::publish_fence(kind);
            if (choose && choice.wrote(n)) choice.stretch_ended(now_ns(), counts);
            head += n;
            ring->head.store(head, std::memory_order_seq_cst);
            if (ring->reader_sleeping.load(std::memory_order_seq_cst) != 0 &&
                (head - ring->tail.load(std::memory_order_acquire) >= span / 2 || head == stage_end))
                wake(&ring->reader_sleeping);
        }
    }
    ring->done.store(1, std::memory_order_seq_cst);
    wake(&ring->reader_sleeping);
    return read_well ? 0 : 1;
}

int receive()
{
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) != 0) return 1;
    const std::uint64_t capacity = static_cast<std::uint64_t>(st.st_size) - npipe::detail::kHeaderBytes;
    const std::uint64_t stage_end = npipe::detail::first_stage_end(capacity);
    Ring* ring = map_ring(STDIN_FILENO, static_cast<std::size_t>(st.st_size), npipe::detail::span_at(capacity, 0),
                          MADV_POPULATE_READ);
    if (ring == nullptr || ring->capacity != capacity) return 1;
    const pid_t sender = getppid();
    const int spins = platform::posix::cpu_rule_here().waits_look ? kSpins : 0;
    unsigned char block[kBlock];
    std::uint64_t tail = 0;
    for (;;) {
        std::uint64_t head;
        for (int spin = 0; (head = ring->head.load(std::memory_order_acquire)) == tail; ++spin) {
            if (ring->done.load(std::memory_order_acquire) != 0 && ring->head.load(std::memory_order_acquire) == tail)
                return 0;
            if (spin < spins / kPausesPerLook) {
                for (int k = 0; k < kPausesPerLook; ++k) relax();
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
        std::uint64_t ready = std::min<std::uint64_t>(head - tail, kBlock);
        if (tail < stage_end) ready = std::min(ready, stage_end - tail);
        const std::size_t n = static_cast<std::size_t>(ready);
        const std::uint64_t span = npipe::detail::span_at(capacity, tail);
        npipe::detail::copy_out_of_ring(ring->data(), span, tail, block, n);
        tail += n;
        ring->tail.store(tail, std::memory_order_seq_cst);
        const std::uint64_t span_now = npipe::detail::span_at(capacity, tail);
        if (ring->writer_sleeping.load(std::memory_order_seq_cst) != 0 &&
            (tail == stage_end || span_now - (ring->head.load(std::memory_order_acquire) - tail) >= span_now / 2))
            wake(&ring->writer_sleeping);
    }
}

}  // namespace

int main(int argc, char* argv[]) { return argc < 2 ? receive() : send_file(argv[1]); }
