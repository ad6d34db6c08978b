// A byte ring in memory shared by the two ends of a pipe, for the data that
// flows from server to client: one writer, one reader, no system call per
// transfer while neither has to wait.
//
// Each end holds a robust process-shared mutex in the shared page for as
// long as it lives. A robust mutex whose holder dies, however it dies, is
// marked so by the kernel; that is how each end learns, without a system call,
// that the other has gone: the writer fails with EPIPE, the reader sees the
// end once it has taken what was written.
#pragma once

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

    // The reader's side: makes the shared memory and returns its descriptor
    // (close-on-exec) in *memfd, to be handed to the writer. 0 or an errno.
    int create(int* memfd);

    // The writer's side: maps what a reader made. 0, or EINVAL when the
    // memory is not a ring of ours.
    int attach(int memfd);

    // Copies all of `count` bytes in, waiting while the ring is full. 0, or
    // EPIPE when the reader has gone; `*put` says how many went in.
    int write(const void* bytes, std::size_t count, std::size_t* put);

    // Copies out what is there, up to `count`, waiting while the ring is
    // empty. Returns the count; 0 means the writer has gone (or never came)
    // and everything it wrote has been read.
    std::size_t read(void* bytes, std::size_t count);

private:
    enum class Peer { kPresent, kGone };
    Peer peer_state();
    bool sleep_while_unmoved(std::atomic<std::uint64_t>& counter, std::uint64_t seen,
                             std::atomic<std::uint32_t>& sleeping, std::atomic<std::uint32_t>& seq);
    void release();

    RingShared* shared_ = nullptr;
    unsigned char* data_ = nullptr;
    std::size_t mapped_ = 0;
    bool writer_ = false;
    bool peer_gone_ = false;
};

}  // namespace npipe::detail
