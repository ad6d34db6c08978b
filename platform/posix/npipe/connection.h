// The service's record of each open pipe end, by descriptor.
//
// Data from server to client may travel through a ring in shared memory
// (ring.h) instead of the socket.
// - A client of ours makes a ring at its open, unmapped, and offers it with
//   its first write.
// - A server of ours keeps what came with the offer unmapped until its first
//   write of a whole block or more: a short file never needs the ring, and
//   mapping and unmapping it at both ends cost a one-byte run 3-4 % of its time.
//   At that write it takes the first fresh ring of ours among them and
//   closes its sending side of the socket. That write and all after go into
//   the ring, so the small header before them keeps the ring's blocks aligned.
// - A peer that knows nothing of this (socat, say) never takes the ring, and
//   the socket carries all.
// - The client reads the socket until its end, then maps and reads the ring
//   if a writer took it.
#pragma once

#include "ring.h"

#include <cstddef>
#include <memory>

namespace npipe::detail {

inline constexpr std::size_t kSocketBufferBytes = 64 * 1024;
// Writes shorter than this go on the socket until the ring is in use.
inline constexpr std::size_t kRingSwitchBytes = 4096;
// As many descriptors as the server's read of the readiness takes at once.
inline constexpr int kMostOffered = 4;

struct Connection {
    int socket_fd = -1;
    bool server_end = false;

    // The client's ring to read from, or the server's to write to once taken.
    std::unique_ptr<Ring> ring;

    // Server end: what came with the client's readiness, not yet looked at
    // (above). Taken or closed at the first write that could use a ring.
    int offered[kMostOffered] = {-1, -1, -1, -1};
    int offered_count = 0;
    // Server end: the socket's sending side is closed and the ring carries the data.
    bool writing_ring = false;
    // Server end: its half-close failed, so the ring it took stays unused.
    bool ring_refused = false;
    // Server end: the client has sent its readiness. Once the server answers,
    // nothing more is read (npipe_io.cpp).
    bool heard = false;
    bool input_shut = false;  // without a ring, the socket's receiving side is shut
    int looking_waits = 0;    // waits for the socket that looked first (first_waits.h)

    // Client end.
    int offered_memfd = -1;  // sent with the first write, then closed here
    bool offer_sent = false;
    bool reading_ring = false;  // the socket's data is done; the rest comes through the ring
    std::unique_ptr<unsigned char[]> buffered;  // what the socket gave beyond the last read
    std::size_t buffered_pos = 0;
    std::size_t buffered_len = 0;
};

// The table has no lock. Both programs use the service from one thread.
// A lock could not help a second thread anyway: a record is used after the
// lookup. A program that shares pipe ends between threads must give each end
// to one thread at a time.

// False where NPIPE_RING=off at either end: the socket then carries all, for
// tests and to measure the ring against.
bool ring_switched_on();

// nullptr when the table is full.
Connection* add(int socket_fd, bool server_end);
Connection* find(int socket_fd);
// Forgets the end and closes every descriptor it holds, the socket included.
void remove(int socket_fd);

}  // namespace npipe::detail
