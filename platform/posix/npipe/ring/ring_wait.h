// How an end of the ring waits for its peer once the ring is full or empty:
// it spins a while, sleeps, or steps off the peer's CPU.
//
// What must hold:
// - A spin looks at the peer's counter every 1.5 us, not at every pause:
//   each look takes the line the peer stores to next.
// - Spinning is paid for by data this end has moved: one spin for every
//   4 KiB, at most 16 saved up. A peer that moves nothing, or a byte at a
//   time, gets this end to sleep instead, whatever it writes in the page.
// - No end spins while the peer waits for this very CPU: it would only
//   delay it.
// - Every sleep is bounded. After two sleeps in a row cut short with
//   nothing moved (a peer can wake the futex at will), sleeps are short
//   plain ones the peer cannot cut, until it moves.
#pragma once

#include "ring_counts.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace npipe::detail {

// Long enough to cover the peer's refill of its own read-ahead, so that a
// streaming transfer rarely sleeps.
inline constexpr std::chrono::microseconds kSpin{60};
// A spinning end looks at the peer's counter only this often. Each look
// takes the counter's cache line from the peer, whose next store of it
// must take it back first: between far CPUs here that costs 165-275 ns, a
// good part of a block's copy (about 1 us). Looking at every pause cost
// the writer that at almost every block; a look every 1.5 us leaves the
// line with it for a block or two.
inline constexpr std::chrono::nanoseconds kLookGap{1500};

class RingWait {
public:
    // A full budget of spins, as for an end that has just moved data.
    void start();

    // This end moved `n` bytes: they pay for its next spins.
    void earn_spins(std::size_t n);

    // The reader's try, every few milliseconds, at leaving the writer's CPU
    // `cpu` where another is allowed; true when it moved.
    bool move_off(int cpu);

    // Spins while `counter` stays at `seen`, if a spin is paid for; true once
    // it moved.
    bool spin(const std::atomic<std::uint64_t>& counter, std::uint64_t seen, RingCounts& counts);

    // One bounded sleep on `word`, which the caller has set to 1, for the
    // peer to move `counter` from `seen` by `wanted`.
    void sleep(std::atomic<std::uint32_t>& word, const std::atomic<std::uint64_t>& counter, std::uint64_t seen,
               std::uint64_t wanted, RingCounts& counts);

    // After a wait: a peer that moved has its wakes believed again.
    void peer_moved() { futile_wakes_ = 0; }

private:
    std::uint64_t spin_budget_ = 0;  // bytes moved and not yet spent on spinning
    int futile_wakes_ = 0;           // sleeps in a row cut short with nothing moved
    std::chrono::steady_clock::time_point next_move_{};
};

}  // namespace npipe::detail
