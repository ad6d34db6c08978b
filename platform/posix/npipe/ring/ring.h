// A byte ring in memory shared by the two ends of a pipe, for the data that
// flows from server to client: one writer, one reader, no system call per
// block while neither has to wait.
//
// What must hold:
// - The writer alone moves `head` (bytes written in all) and the reader
//   alone moves `tail` (bytes read in all). Both only grow, and
//   head - tail is never more than the ring's size.
// - The other end can write the page at any moment, so nothing in it is
//   trusted. Each end keeps the ring's size and its own count privately and
//   indexes only with those. The peer's count is read from the page and
//   checked before use: it only grows, and never past what the ring holds.
//   An impossible value counts as the peer's end.
// - Nothing the C library or the kernel relies on lives in the page: no
//   lock, no pointer.
// - Whether the peer is there comes from the kernel, never from the page:
//   the pipe's socket hangs up once the other process's end is gone. A write
//   that begins after the reader has ended fails.
// - No end waits on the peer without bound, and nothing the peer writes buys
//   it this end's time.
//
// How: the kernel signals the writer of the hang-up as it happens
// (peer_socket.h). So a write needs only a plain load to know whether to
// look at the socket. The writer drops whatever the reader sends, which
// could hide the hang-up. A waiting end sleeps on a futex word in the page.
// The peer can wake it early or never, so every sleep is bounded and the
// socket is looked at after it. How an end waits is in ring_wait.h. The
// writer makes pages ahead as ring_pages.h says.
#pragma once

#include "ring_copy.h"
#include "ring_layout.h"
#include "ring_counts.h"
#include "ring_pages.h"
#include "ring_wait.h"
#include "store_choice.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace npipe::detail {

struct RingShared;

class Ring {
public:
    Ring() = default;
    ~Ring();
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    // The reader's side: makes the shared memory for the writer, unmapped.
    // *memfd, close-on-exec, is the caller's to offer and close; the ring
    // keeps a descriptor of its own. The hang-up of `socket_fd` tells of the
    // writer's end. 0 or an errno.
    int create(int socket_fd, int* memfd);
    // The reader's side, once the socket has ended: maps the ring if a writer
    // took it. False when none came (or it cannot be mapped); the ring then
    // stays unmapped and carries nothing.
    bool reading_begins();
    // The reader's side, before it maps: while the socket has nothing to
    // read, makes the ring's pages a piece at a time, so the writer's first
    // pass over the ring finds them made (about half of what a page costs it:
    // some 1 us of 2 here). Stops at once when anything comes, and goes on
    // from there at the next wait. Only where the CPU rules say the reader
    // runs beside the writer.
    void make_pages_while_waiting();

    // The writer's side: maps what a reader made, if it is a fresh ring of
    // ours that cannot shrink under us. 0, or EINVAL.
    int attach(int memfd, int socket_fd);

    // Copies all of `count` bytes in, waiting while the ring is full.
    // 0, or EPIPE when the reader has gone or broke the ring.
    int write(const void* bytes, std::size_t count, std::size_t* put);

    // Copies out what is there, up to `count`, waiting while the ring is empty.
    // 0 means the writer has gone, broke the ring or never came, and all it
    // wrote has been read.
    std::size_t read(void* bytes, std::size_t count);

    // The writer's first step, on the thread that will write: the socket is
    // looked at. False when the reader has gone already. Its first
    // kWritesBeforeWatch writes look at the socket each; the next asks the
    // kernel to tell of anything on it (peer_socket.h), so that later writes
    // look only after a notice. Without the notice, each write looks.
    bool start_writing();
    static constexpr std::uint32_t kWritesBeforeWatch = 8;

    // A writer says so in the page before it closes its sending side of the
    // socket. The reader asks once the socket has ended.
    bool writer_came() const;

    // The ring's size, this end's own (0 before create or attach).
    std::size_t capacity() const { return capacity_; }
    // How much of it is in use at this end's count (ring_layout.h): all of
    // it, or its first half while a ring of one CPU is in its first stage.
    std::size_t span() const { return span_at(capacity_, position_); }
    const RingCounts& counts() const { return counts_; }

private:
    bool peer_gone();
    void watch_from_now_on();
    bool wait_for_peer(const std::atomic<std::uint64_t>& counter, std::uint64_t seen, std::uint64_t turn,
                       std::atomic<std::uint32_t>& my_sleep_word, std::atomic<std::uint64_t>& my_wants,
                       const std::atomic<std::uint32_t>& peer_cpu);
    void wake_peer(std::atomic<std::uint32_t>& peer_sleep_word, const std::atomic<std::uint64_t>& peer_wants,
                   std::uint64_t count);
    void wake_peer_now(std::atomic<std::uint32_t>& peer_sleep_word);
    bool shares_cpu_with(std::uint32_t peer_cpu, int cpu) const;
    bool reader_shares_my_cpu();
    bool take_reader_count(std::uint64_t tail);
    void publish_cpu(std::atomic<std::uint32_t>& my_cpu);
    void publish(std::atomic<std::uint64_t>& my_counter);
    void release();
    void adopt(void* map, std::size_t capacity, int socket_fd, bool writer);

    RingCounts counts_;
    RingShared* shared_ = nullptr;
    unsigned char* data_ = nullptr;
    std::size_t capacity_ = 0;     // the ring's size, this end's own (from its create or attach)
    std::uint64_t position_ = 0;   // own counter: bytes written (writer) or read (reader)
    std::uint64_t last_peer_count_ = 0;  // the peer's counter as last seen, checked
    int socket_fd_ = -1;
    int memfd_ = -1;  // the reader's, until reading_begins maps it
    std::size_t made_ahead_ = 0;  // the reader's: bytes of the memfd it made while waiting
    bool makes_pages_ = false;    // the reader's: the CPU rules let it make them
    int last_cpu_ = -1;
    bool times_stores_ = false;  // the CPU rules have the writer time both kinds of stores
    bool looks_ = true;  // the CPU rules let a wait look before it sleeps (more than one CPU)
    RingWait wait_;
    RingPages pages_;  // the writer's
    StoreChoice stores_;  // the writer's, while the reader runs on another CPU
    std::uint32_t reader_cpu_seen_ = kNoCpu;  // what the page said at the last write, for telling a move only
    int writer_cpu_seen_ = -1;
    bool watched_ = false;           // the kernel tells of what happens on the socket
    std::uint32_t notices_seen_ = 0;  // notices_taken() at the last look at the socket
    bool watch_tried_ = false;
    std::uint32_t writes_unwatched_ = 0;  // the writer's, before the watch is tried
    bool writer_ = false;
    bool broken_ = false;
};

}  // namespace npipe::detail
