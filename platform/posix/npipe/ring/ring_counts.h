// What one end of a ring has done besides copying, for the speed tests.
// A lost wake, a spin that only delays the peer, or pages made late leave
// the data intact and show only here. Each is counted where a sleep, wake,
// page or spin happens already, never per block.
#pragma once

#include <cstdint>

namespace npipe::detail {

struct RingCounts {
    std::uint64_t spins = 0;          // spins before a sleep
    std::uint64_t spin_looks = 0;     // looks at the peer's counter during those spins
    std::uint64_t sleeps = 0;         // bounded sleeps on the futex word
    std::uint64_t woken = 0;          // of those, ended by the peer's wake
    std::uint64_t missed_wakes = 0;   // ended by their bound, unwoken, though the peer had moved enough
    std::uint64_t plain_sleeps = 0;   // short sleeps the peer cannot cut
    std::uint64_t wakes_sent = 0;     // the peer woken from its sleep
    std::uint64_t tail_waits = 0;     // the writer's looks at the reader's count before a copy, only for want of room
    std::uint64_t page_batches = 0;   // the writer's calls that made pages ahead
    std::uint64_t unmade_copies = 0;  // the writer's copies that reached pages not made ahead
    std::uint64_t pages_made_waiting = 0;  // bytes of the ring the reader made while it waited for the first block
    std::uint64_t maps = 0;           // the reader's mapping of its ring, made only once a writer took it
    std::uint64_t store_trials = 0;   // the writer's timed tries of both store kinds (store_choice.h)
    std::uint64_t cached_chosen = 0;  // of those, the ones ordinary stores won
    std::uint64_t writes_looked = 0;  // the writer's writes that looked at the socket first
    std::uint64_t watches = 0;        // the writer's socket watched by the kernel (peer_socket.h)
    std::uint64_t inputs_dropped = 0; // the writer's looks that found the reader's bytes and dropped them
};

}  // namespace npipe::detail
