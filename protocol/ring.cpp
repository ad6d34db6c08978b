/*
 * Moves bytes from one writer to one reader through memory that both map. The reader makes the
 * memory with create, the writer maps the same descriptor with attach, and from then on write
 * advances head and read advances tail, running totals whose difference is the unread byte count.
 * An end that cannot go on spins briefly, then sleeps on a futex that the other end wakes. The
 * writer must attach before the reader's first liveness check, since a peer once found gone stays
 * gone for that Ring.
 */
#include "ring.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>

namespace npipe::detail {

// 256 KiB stays within a core's second-level cache alongside the buffers
// that feed and drain it.
constexpr std::size_t kRingBytes = 256 * 1024;
constexpr std::size_t kHeaderBytes = 4096;
constexpr std::uint32_t kMagic = 0x52494e47;  // "RING"
// How long a waiting end sleeps before it looks whether its peer still lives.
constexpr long kLivenessCheckNanoseconds = 50 * 1000 * 1000;
constexpr int kSpinsBeforeSleep = 200;

// head and tail stand on separate cache lines, so that the two ends do not contend for one line as
// each advances its own total.
struct RingShared {
    std::uint32_t magic;
    std::uint32_t capacity;
    pthread_mutex_t reader_alive;
    pthread_mutex_t writer_alive;
    alignas(64) std::atomic<std::uint64_t> head;  // bytes written in all
    std::atomic<std::uint32_t> reader_sleeping;
    std::atomic<std::uint32_t> data_seq;
    alignas(64) std::atomic<std::uint64_t> tail;  // bytes read in all
    std::atomic<std::uint32_t> writer_sleeping;
    std::atomic<std::uint32_t> space_seq;
};
static_assert(sizeof(RingShared) <= kHeaderBytes);
// An atomic built on a lock would keep that lock in each process's own memory and so not order the
// two ends.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

namespace {

void futex_wait(std::atomic<std::uint32_t>* word, std::uint32_t expected)
{
    // Not the private futex operation, since the word is shared between processes. The result is
    // ignored: after a wake, a timeout, a signal or a changed word the caller's loop looks at the
    // counters again.
    timespec timeout{0, kLivenessCheckNanoseconds};
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT, expected, &timeout, nullptr, 0);
}

void futex_wake(std::atomic<std::uint32_t>* word)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

int init_liveness_mutex(pthread_mutex_t* mutex)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    int err = pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    return err;
}

bool is_power_of_two(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace

Ring::~Ring() { release(); }

void Ring::release()
{
    if (shared_ == nullptr) return;
    // Unlocked, the mutex tells the peer this end has gone, as a death would.
    pthread_mutex_unlock(writer_ ? &shared_->writer_alive : &shared_->reader_alive);
    munmap(shared_, mapped_);
    shared_ = nullptr;
    data_ = nullptr;
}

int Ring::create(int* memfd)
{
    // Without MFD_ALLOW_SEALING the seals below would be refused. The size is set before them
    // because F_SEAL_GROW would stop it afterwards.
    int fd = memfd_create("npipe-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return errno;
    std::size_t size = kHeaderBytes + kRingBytes;
    void* map = MAP_FAILED;
    // Sealed against shrinking, so the peer can map it without fear of a fault.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0 ||
        (map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED) {
        int err = errno;
        close(fd);
        return err;
    }
    auto* shared = new (map) RingShared{};
    int err = init_liveness_mutex(&shared->reader_alive);
    if (err == 0) err = init_liveness_mutex(&shared->writer_alive);
    // Held before the descriptor leaves this function, so an attached writer does not take the
    // reader for gone. The lock belongs to the calling thread, whose end the peer would see as a
    // death.
    if (err == 0) err = pthread_mutex_lock(&shared->reader_alive);
    if (err != 0) {
        munmap(map, size);
        close(fd);
        return err;
    }
    shared->capacity = static_cast<std::uint32_t>(kRingBytes);
    shared->magic = kMagic;
    shared_ = shared;
    data_ = static_cast<unsigned char*>(map) + kHeaderBytes;
    mapped_ = size;
    writer_ = false;
    *memfd = fd;
    return 0;
}

int Ring::attach(int memfd)
{
    struct stat st {};
    // The seal is checked before the size is read, so the file cannot shrink below that size later
    // and fault an access.
    int seals = fcntl(memfd, F_GET_SEALS);
    if (seals < 0 || (seals & F_SEAL_SHRINK) == 0 || fstat(memfd, &st) != 0 ||
        st.st_size <= static_cast<off_t>(kHeaderBytes))
        return EINVAL;
    auto size = static_cast<std::size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
    if (map == MAP_FAILED) return errno;
    auto* shared = static_cast<RingShared*>(map);
    // The mask in the copies needs a power of two, and the size must match exactly: capacity
    // 262144 goes with a file of 266240 bytes. The trylock refuses a second writer while one is
    // attached, and also one that follows a writer that died.
    if (shared->magic != kMagic || !is_power_of_two(shared->capacity) ||
        kHeaderBytes + shared->capacity != size || pthread_mutex_trylock(&shared->writer_alive) != 0) {
        munmap(map, size);
        return EINVAL;
    }
    shared_ = shared;
    data_ = static_cast<unsigned char*>(map) + kHeaderBytes;
    mapped_ = size;
    writer_ = true;
    return 0;
}

Ring::Peer Ring::peer_state()
{
    if (peer_gone_) return Peer::kGone;
    pthread_mutex_t* peer = writer_ ? &shared_->reader_alive : &shared_->writer_alive;
    int result = pthread_mutex_trylock(peer);
    if (result == EBUSY) return Peer::kPresent;
    // Taken: its holder died (EOWNERDEAD), let go of it, or never came.
    if (result == 0) pthread_mutex_unlock(peer);
    peer_gone_ = true;
    return Peer::kGone;
}

// Raises the sleeping flag, looks once more, and sleeps until the counter
// moves past `seen` or a liveness check is due. False when the peer has gone.
bool Ring::sleep_while_unmoved(std::atomic<std::uint64_t>& counter, std::uint64_t seen,
                               std::atomic<std::uint32_t>& sleeping, std::atomic<std::uint32_t>& seq)
{
    // Read before the flag goes up and the counter is checked: a wake in between changes seq, and
    // futex_wait returns at once. The other end moves its counter before it reads the flag, so in
    // sequentially consistent order either this check sees the move or that end sees the flag, and
    // no wake is lost.
    std::uint32_t seen_seq = seq.load(std::memory_order_seq_cst);
    sleeping.store(1, std::memory_order_seq_cst);
    bool present = true;
    if (counter.load(std::memory_order_seq_cst) == seen) {
        present = peer_state() == Peer::kPresent;
        if (present) futex_wait(&seq, seen_seq);
    }
    sleeping.store(0, std::memory_order_seq_cst);
    return present;
}

namespace {

// Wakes the other end if it said it sleeps; the counter it watches has moved.
void wake_if_sleeping(std::atomic<std::uint32_t>& sleeping, std::atomic<std::uint32_t>& seq)
{
    if (sleeping.load(std::memory_order_seq_cst) != 0) {
        seq.fetch_add(1, std::memory_order_seq_cst);
        futex_wake(&seq);
    }
}

// Copies between a flat buffer and the ring from `position` on, across its end.
void copy_into_ring(unsigned char* ring, std::uint64_t capacity, std::uint64_t position, const unsigned char* from,
                    std::size_t n)
{
    // With capacity 262144, position 262140 and n 10, at is 262140: 4 bytes go to the ring's end
    // and 6 to its start.
    std::size_t at = static_cast<std::size_t>(position & (capacity - 1));
    std::size_t first = std::min(n, static_cast<std::size_t>(capacity) - at);
    std::memcpy(ring + at, from, first);
    std::memcpy(ring, from + first, n - first);
}

void copy_out_of_ring(const unsigned char* ring, std::uint64_t capacity, std::uint64_t position, unsigned char* to,
                      std::size_t n)
{
    std::size_t at = static_cast<std::size_t>(position & (capacity - 1));
    std::size_t first = std::min(n, static_cast<std::size_t>(capacity) - at);
    std::memcpy(to, ring + at, first);
    std::memcpy(to + first, ring, n - first);
}

}  // namespace

int Ring::write(const void* bytes, std::size_t count, std::size_t* put)
{
    *put = 0;
    // Checked even for a count of zero or when there is room, as the loop below asks about the
    // peer only before sleeping.
    if (peer_state() == Peer::kGone) return EPIPE;
    const auto* in = static_cast<const unsigned char*>(bytes);
    const std::uint64_t capacity = shared_->capacity;
    std::size_t done = 0;
    int spins = 0;
    while (done < count) {
        std::uint64_t head = shared_->head.load(std::memory_order_relaxed);
        // Acquire pairs with the reader's store of tail, so the reader has finished copying out of
        // the room before it is overwritten.
        std::uint64_t tail = shared_->tail.load(std::memory_order_acquire);
        // Unsigned subtraction also catches a tail ahead of head: head 5 and tail 6 give 2^64 - 1.
        if (head - tail > capacity) return EPIPE;  // not a ring any more
        std::uint64_t room = capacity - (head - tail);
        if (room > 0) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, room));
            copy_into_ring(data_, capacity, head, in + done, n);
            // Stored after the copy, so the reader never sees a head that covers bytes not yet
            // written.
            shared_->head.store(head + n, std::memory_order_seq_cst);
            wake_if_sleeping(shared_->reader_sleeping, shared_->data_seq);
            done += n;
            *put = done;
            spins = 0;
        } else if (++spins < kSpinsBeforeSleep) {
            cpu_relax();
        } else if (!sleep_while_unmoved(shared_->tail, tail, shared_->writer_sleeping, shared_->space_seq)) {
            return EPIPE;
        }
    }
    return 0;
}

std::size_t Ring::read(void* bytes, std::size_t count)
{
    auto* out = static_cast<unsigned char*>(bytes);
    const std::uint64_t capacity = shared_->capacity;
    int spins = 0;
    while (count > 0) {
        std::uint64_t tail = shared_->tail.load(std::memory_order_relaxed);
        std::uint64_t head = shared_->head.load(std::memory_order_acquire);
        if (head - tail > capacity) return 0;  // not a ring any more
        if (head != tail) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, head - tail));
            copy_out_of_ring(data_, capacity, tail, out, n);
            shared_->tail.store(tail + n, std::memory_order_seq_cst);
            wake_if_sleeping(shared_->writer_sleeping, shared_->space_seq);
            return n;
        }
        if (++spins < kSpinsBeforeSleep) {
            cpu_relax();
        } else if (!sleep_while_unmoved(shared_->head, tail, shared_->reader_sleeping, shared_->data_seq)) {
            // What the writer wrote before it went is still to be read.
            if (shared_->head.load(std::memory_order_acquire) == tail) return 0;
        }
    }
    // Reached only with a count of zero, where 0 does not mean the writer has gone.
    return 0;
}

}  // namespace npipe::detail
