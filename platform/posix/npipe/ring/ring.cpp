#include "ring.h"

#include "cpu_rules.h"
#include "futex.h"
#include "peer_socket.h"
#include "ring_copy.h"
#include "ring_layout.h"
#include "ring_map.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <new>

namespace npipe::detail {

namespace {

using platform::posix::futex_wake;
constexpr auto kShared = platform::posix::FutexScope::kShared;

std::uint64_t now_ns()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

int poll_now(pollfd& p)
{
    int n;
    do {
        n = poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

Ring::~Ring() { release(); }

void Ring::release()
{
    if (memfd_ >= 0) {
        // A ring made but never mapped: a writer that came since learns of
        // the end from the socket alone.
        close(memfd_);
        memfd_ = -1;
        if (socket_fd_ >= 0 && shared_ == nullptr) shutdown(socket_fd_, SHUT_RDWR);
    }
    if (shared_ == nullptr) return;
    // The peer's next look at the socket shows the end. A peer asleep now is
    // woken to take that look.
    if (socket_fd_ >= 0) shutdown(socket_fd_, SHUT_RDWR);
    if (!writer_) shared_->reader_closed.store(1, std::memory_order_release);
    wake_peer_now(writer_ ? shared_->reader_sleeping : shared_->writer_sleeping);
    unmap_guarded(shared_, kHeaderBytes + capacity_, page_bytes());
    shared_ = nullptr;
    data_ = nullptr;
}

// The page is written, not mapped: the reader maps the ring only once a
// writer has taken it (reading_begins), which a short transfer never does.
int Ring::create(int socket_fd, int* memfd)
{
    int fd = memfd_create("npipe-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return errno;
    const platform::posix::CpuRule& rule = platform::posix::cpu_rule_here();
    const std::size_t capacity = rule.ring_bytes;
    alignas(RingShared) unsigned char first[sizeof(RingShared)];
    auto* shared = new (first) RingShared{};
    shared->magic = kMagic;
    shared->version = kVersion;
    shared->capacity = static_cast<std::uint32_t>(capacity);
    shared->writer_cpu.store(kNoCpu, std::memory_order_relaxed);
    shared->reader_cpu.store(kNoCpu, std::memory_order_relaxed);
    int offered = -1;
    // Sealed against shrinking, so the writer can map it without fear of a fault.
    if (ftruncate(fd, static_cast<off_t>(kHeaderBytes + capacity)) != 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0 ||
        pwrite(fd, first, sizeof(first), 0) != static_cast<ssize_t>(sizeof(first)) ||
        (offered = fcntl(fd, F_DUPFD_CLOEXEC, 0)) < 0) {
        int err = errno;
        close(fd);
        return err;
    }
    memfd_ = fd;
    capacity_ = capacity;
    socket_fd_ = socket_fd;
    writer_ = false;
    makes_pages_ = rule.reader_makes_pages;
    made_ahead_ = 0;
    *memfd = offered;
    return 0;
}

void Ring::make_pages_while_waiting()
{
    constexpr std::size_t kPieceBytes = 16 * 1024;  // 4 pages here: some 4 us between looks
    const std::size_t total = kHeaderBytes + capacity_;
    if (!makes_pages_ || memfd_ < 0 || shared_ != nullptr) return;
    while (made_ahead_ < total) {
        // Whatever comes (a byte, the end, an error) is read first.
        pollfd p{socket_fd_, POLLIN, 0};
        if (poll(&p, 1, 0) != 0) return;
        const std::size_t n = std::min(kPieceBytes, total - made_ahead_);
        // Refused (no memory for it, a seccomp profile): the writer makes them.
        if (fallocate(memfd_, 0, static_cast<off_t>(made_ahead_), static_cast<off_t>(n)) != 0) {
            made_ahead_ = total;
            return;
        }
        made_ahead_ += n;
        counts_.pages_made_waiting += n;
    }
}

bool Ring::reading_begins()
{
    if (shared_ != nullptr) return writer_came();
    if (!writer_came()) return false;
    void* map = map_guarded(memfd_, kHeaderBytes + capacity_, page_bytes());
    close(memfd_);
    memfd_ = -1;
    if (map == MAP_FAILED) {
        // The writer is told by the socket's end, as if this end had gone.
        if (socket_fd_ >= 0) shutdown(socket_fd_, SHUT_RDWR);
        return false;
    }
    adopt(map, capacity_, socket_fd_, false);
    ++counts_.maps;
    return writer_came();
}

int Ring::attach(int memfd, int socket_fd)
{
    // Only a memfd answers for seals. One that may shrink could fault us at
    // any copy. Its size, which the seals keep, is the ring's from here on.
    // What the page says must agree, and is not read again.
    struct stat st {};
    int seals = fcntl(memfd, F_GET_SEALS);
    if (seals < 0 || (seals & F_SEAL_SHRINK) == 0 || fstat(memfd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size < static_cast<off_t>(kHeaderBytes) || !is_ring_size(static_cast<std::uint64_t>(st.st_size) - kHeaderBytes))
        return EINVAL;
    const std::size_t capacity = static_cast<std::size_t>(st.st_size) - kHeaderBytes;
    void* map = map_guarded(memfd, kHeaderBytes + capacity, page_bytes());
    if (map == MAP_FAILED) return EINVAL;
    auto* shared = static_cast<RingShared*>(map);
    // Only a fresh ring of this very shape. One another writer took, or one
    // of another make, is declined, and the socket carries the data instead.
    std::uint32_t expected = 0;
    if (shared->magic != kMagic || shared->version != kVersion || shared->capacity != capacity ||
        shared->head.load() != 0 || shared->tail.load() != 0 ||
        !shared->writer_attached.compare_exchange_strong(expected, 1)) {
        unmap_guarded(map, kHeaderBytes + capacity, page_bytes());
        return EINVAL;
    }
    adopt(map, capacity, socket_fd, true);
    return 0;
}

void Ring::adopt(void* map, std::size_t capacity, int socket_fd, bool writer)
{
    shared_ = static_cast<RingShared*>(map);
    capacity_ = capacity;
    data_ = static_cast<unsigned char*>(map) + kHeaderBytes;
    socket_fd_ = socket_fd;
    writer_ = writer;
    const platform::posix::CpuRule& rule = platform::posix::cpu_rule_here();
    looks_ = rule.waits_look;
    times_stores_ = rule.times_stores;
    wait_.start();
    pages_.start(data_, capacity);
}

bool Ring::start_writing()
{
    pages_.make_for(1, counts_);
    if (!broken_ && peer_gone()) broken_ = true;
    return !broken_;
}

// The first writes look at the socket themselves, one call each. The watch
// costs some ten calls to set up and a signal for each notice at the end,
// more than a short transfer's looks: 64 KiB in blocks of 8 KiB took 0.98
// of the time without it on one CPU, and 1 MiB was no slower. A writer that
// must wait for room sets it at once.
void Ring::watch_from_now_on()
{
    watch_tried_ = true;
    watched_ = watch_socket(socket_fd_);
    if (watched_) ++counts_.watches;
    // A hang-up since the last look sent no notice: the next write looks again.
    notices_seen_ = notices_taken() - 1;
}

bool Ring::writer_came() const
{
    if (shared_ != nullptr) return shared_->writer_attached.load(std::memory_order_acquire) != 0;
    std::uint32_t attached = 0;
    return memfd_ >= 0 &&
           pread(memfd_, &attached, sizeof(attached), offsetof(RingShared, writer_attached)) ==
               static_cast<ssize_t>(sizeof(attached)) &&
           attached != 0;
}

// The socket hangs up once the other process's end of it is closed, by an
// exit, a crash or a kill, or by release() above.
bool Ring::peer_gone()
{
    if (writer_) notices_seen_ = notices_taken();
    // The writer asks whether anything is to be read in the same call: most
    // looks then find nothing, and cost that one call.
    pollfd p{socket_fd_, static_cast<short>(writer_ ? POLLIN : 0), 0};
    int n = poll_now(p);
    if (n > 0 && (p.revents & POLLIN) != 0 && writer_) {
        // What the reader sent since its readiness is nobody's to read, and
        // its own socket end among it would keep the hang-up from coming.
        ++counts_.inputs_dropped;
        if (!discard_input(socket_fd_)) --notices_seen_;  // more queued: the next write looks again
        p.events = 0;
        n = poll_now(p);
    }
    return n < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void Ring::publish_cpu(std::atomic<std::uint32_t>& my_cpu)
{
    int cpu = sched_getcpu();
    if (cpu != last_cpu_) {
        last_cpu_ = cpu;
        my_cpu.store(cpu < 0 ? kNoCpu : static_cast<std::uint32_t>(cpu), std::memory_order_relaxed);
    }
}

// A peer not yet seen, where this process may use one CPU only, is taken to
// run on it. It runs only once this end waits, so a spin before its first
// read or write would only delay it, and a streaming store would send to
// memory what it would take from this cache.
bool Ring::shares_cpu_with(std::uint32_t peer_cpu, int cpu) const
{
    if (peer_cpu == kNoCpu) return !looks_;
    return cpu >= 0 && peer_cpu == static_cast<std::uint32_t>(cpu);
}

// A reader on this CPU takes ordinary stores straight from its cache. For
// one elsewhere the writer times both kinds where the CPU rules say so
// (store_choice.h), and starts timing again once either end has moved.
bool Ring::reader_shares_my_cpu()
{
    const std::uint32_t reader_cpu = shared_->reader_cpu.load(std::memory_order_relaxed);
    if (shares_cpu_with(reader_cpu, last_cpu_)) return true;
    if (reader_cpu != reader_cpu_seen_ || last_cpu_ != writer_cpu_seen_) {
        reader_cpu_seen_ = reader_cpu;
        writer_cpu_seen_ = last_cpu_;
        stores_.cpus_changed();
    }
    return false;
}

// Waits until `counter` (the peer's) moves from `seen`, for at most one
// bounded sleep (ring_wait.h). On one CPU the peer is to move `turn` first.
// False when the peer has gone.
bool Ring::wait_for_peer(const std::atomic<std::uint64_t>& counter, std::uint64_t seen, std::uint64_t turn,
                         std::atomic<std::uint32_t>& my_sleep_word, std::atomic<std::uint64_t>& my_wants,
                         const std::atomic<std::uint32_t>& peer_cpu)
{
    // Two ends on one CPU take turns at it. The reader steps off now and then.
    int cpu = sched_getcpu();
    bool one_cpu = shares_cpu_with(peer_cpu.load(std::memory_order_relaxed), cpu);
    if (one_cpu && !writer_ && wait_.move_off(cpu)) return true;
    if (!one_cpu && wait_.spin(counter, seen, counts_)) return true;
    // On one CPU the peer runs only while this end sleeps: it is asked to
    // wake this end once it has moved half a ring, not at each block.
    const std::uint64_t wanted = one_cpu ? turn : 1;
    my_wants.store(seen + wanted, std::memory_order_relaxed);
    // Say that this end sleeps, then look once more: a peer that moved the
    // counter before it could see the word has moved it where we look now.
    my_sleep_word.store(1, std::memory_order_seq_cst);
    bool present = true;
    if (counter.load(std::memory_order_seq_cst) - seen < wanted) {
        present = !peer_gone();
        if (present) wait_.sleep(my_sleep_word, counter, seen, wanted, counts_);
    }
    my_sleep_word.store(0, std::memory_order_relaxed);
    if (counter.load(std::memory_order_acquire) != seen) wait_.peer_moved();
    return present;
}

// Makes this end's counter visible before wake_peer looks at the peer's
// sleeping word. A sequentially consistent store gives the fence. The
// sleeper stores its word the same way before its last look, so one of the
// two sees the other's.
// The kernel's barrier (membarrier) could stand in for the fence. But a
// sleeper would put it on every CPU that runs a process registered for it,
// ours or another program's. Beside such programs it cost 13-68 us a sleep,
// and a 1 GiB run on one CPU took 4.5 times as long.
void Ring::publish(std::atomic<std::uint64_t>& my_counter)
{
    my_counter.store(position_, std::memory_order_seq_cst);
}

// One wake for each sleep: whoever wakes the sleeper clears the word.
// A sleeper is woken once `count`, this end's counter, reaches what it asked
// for. Whatever the page says, a sleeper not woken wakes by its time-out.
void Ring::wake_peer(std::atomic<std::uint32_t>& peer_sleep_word, const std::atomic<std::uint64_t>& peer_wants,
                     std::uint64_t count)
{
    if (peer_sleep_word.load(std::memory_order_seq_cst) != 0 &&
        static_cast<std::int64_t>(count - peer_wants.load(std::memory_order_relaxed)) >= 0 &&
        peer_sleep_word.exchange(0) != 0) {
        futex_wake(&peer_sleep_word, kShared);
        ++counts_.wakes_sent;
    }
}

void Ring::wake_peer_now(std::atomic<std::uint32_t>& peer_sleep_word)
{
    if (peer_sleep_word.load(std::memory_order_seq_cst) != 0 && peer_sleep_word.exchange(0) != 0)
        futex_wake(&peer_sleep_word, kShared);
}

// The reader's count can only have grown, and never past what was written.
bool Ring::take_reader_count(std::uint64_t tail)
{
    if (tail - last_peer_count_ > position_ - last_peer_count_) {
        broken_ = true;
        return false;
    }
    last_peer_count_ = tail;
    return true;
}

int Ring::write(const void* bytes, std::size_t count, std::size_t* put)
{
    *put = 0;
    // Plain loads while the watch is armed and the socket has been quiet.
    // The notice of the reader's hang-up comes before its process has ended,
    // so a write that begins after that fails. Unwatched, a look each time.
    if (broken_ || shared_->reader_closed.load(std::memory_order_acquire) != 0) return EPIPE;
    // Once the watch is set, this write's look sees what came before it.
    const bool look = !watched_ || notices_taken() != notices_seen_;
    if (!watch_tried_ && ++writes_unwatched_ > kWritesBeforeWatch) watch_from_now_on();
    if (look) ++counts_.writes_looked;
    if (look && peer_gone()) {
        broken_ = true;
        return EPIPE;
    }
    publish_cpu(shared_->writer_cpu);
    const bool shared_cpu = reader_shares_my_cpu();
    const bool timed = !shared_cpu && times_stores_;
    const StoreKind kind = shared_cpu ? StoreKind::kCached : timed ? stores_.kind() : StoreKind::kStreaming;
    const auto* in = static_cast<const unsigned char*>(bytes);
    std::size_t done = 0;
    while (done < count) {
        // The whole ring begins once all of the first stage has been read.
        const std::uint64_t stage_end = first_stage_end(capacity_);
        const std::size_t span = span_at(capacity_, position_);
        // The reader stores its count at each block, so a look at it waits
        // for the line to come back. Where the count seen last leaves room
        // enough, the copy goes ahead on it while the line comes, and the
        // count is checked after the copy, before anything is published.
        __builtin_prefetch(&shared_->tail);
        std::uint64_t tail = last_peer_count_;
        const bool known_room = tail >= stage_end && span - (position_ - tail) >= count - done;
        if (!known_room) {
            tail = shared_->tail.load(std::memory_order_acquire);
            ++counts_.tail_waits;
            if (!take_reader_count(tail)) return EPIPE;
        }
        const bool draining = position_ >= stage_end && tail < stage_end;
        std::uint64_t room = draining ? 0 : span - (position_ - tail);
        if (room == 0) {
            // A reader that ends while this end sleeps then cuts the sleep short.
            if (!watch_tried_) watch_from_now_on();
            const std::uint64_t turn = draining ? stage_end - tail : span / 2;
            if (!wait_for_peer(shared_->tail, tail, turn, shared_->writer_sleeping, shared_->writer_wants,
                               shared_->reader_cpu)) {
                broken_ = true;
                return EPIPE;
            }
            continue;
        }
        if (position_ < stage_end) room = std::min(room, stage_end - position_);
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, room));
        // The pages from the start of the span in use, up to where this copy ends.
        const std::uint64_t from = position_ < stage_end ? position_ : position_ - stage_end;
        pages_.make_for(std::min<std::uint64_t>(from + n, span), counts_);
        copy_into_ring(data_, span, position_, in + done, n, kind);
        publish_fence(kind);
        if (known_room && !take_reader_count(shared_->tail.load(std::memory_order_acquire))) return EPIPE;
        position_ += n;
        publish(shared_->head);
        wake_peer(shared_->reader_sleeping, shared_->reader_wants, position_);
        wait_.earn_spins(n);
        if (timed && stores_.wrote(n)) stores_.stretch_ended(now_ns(), counts_);
        done += n;
        *put = done;
    }
    return 0;
}

std::size_t Ring::read(void* bytes, std::size_t count)
{
    if (broken_ || count == 0 || (shared_ == nullptr && !reading_begins())) return 0;
    publish_cpu(shared_->reader_cpu);
    auto* out = static_cast<unsigned char*>(bytes);
    for (;;) {
        std::uint64_t head = shared_->head.load(std::memory_order_acquire);
        // The writer's count can only have grown, and never past a full ring.
        if (head - last_peer_count_ > position_ + capacity_ - last_peer_count_) {
            broken_ = true;
            return 0;
        }
        last_peer_count_ = head;
        const std::uint64_t stage_end = first_stage_end(capacity_);
        if (head != position_) {
            std::uint64_t ready = head - position_;
            if (position_ < stage_end) ready = std::min(ready, stage_end - position_);
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, ready));
            copy_out_of_ring(data_, span_at(capacity_, position_), position_, out, n);
            position_ += n;
            publish(shared_->tail);
            wake_peer(shared_->writer_sleeping, shared_->writer_wants, position_);
            wait_.earn_spins(n);
            return n;
        }
        // The writer stops at the first stage's end until this end has read to it.
        std::uint64_t turn = span_at(capacity_, position_) / 2;
        if (position_ < stage_end) turn = std::min(turn, stage_end - position_);
        if (!wait_for_peer(shared_->head, head, turn, shared_->reader_sleeping, shared_->reader_wants,
                           shared_->writer_cpu) &&
            shared_->head.load(std::memory_order_acquire) == head) {
            // Gone, and everything it wrote before it went has been read.
            broken_ = true;
            return 0;
        }
    }
}

}  // namespace npipe::detail
