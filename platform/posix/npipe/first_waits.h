// The waits of a connection's first exchanges: the client's open, its
// readiness and the server's first answer. The peer is running at that
// moment and answers within a fraction of a millisecond. An idle CPU takes
// about a tenth of a millisecond to wake. So the waiting end looks for a
// while first, where another CPU is allowed (cpu_rules.h). Between looks it
// gives its CPU to whatever waits for one. Later waits just sleep.
#pragma once

#include <chrono>
#include <cstdint>

namespace npipe::detail {

// For the client's open, which starts a process first.
inline constexpr std::chrono::microseconds kOpenLookTime{1000};
// For a message the peer sends once it has done a little work.
inline constexpr std::chrono::microseconds kMessageLookTime{200};
// How many waits of one end may look before they sleep.
inline constexpr int kLookingWaits = 4;

// Returns once `fd` has input, an error or a hang-up, or `look_time` has
// passed. Returns at once where one CPU is allowed: a look would only keep
// the peer from running.
void look_for_input(int fd, std::chrono::microseconds look_time);

// What this process's looks have done, for the tests that guard them.
struct LookCounts {
    std::uint64_t looks;     // looks begun
    std::uint64_t ran_out;   // of those, the whole look time passed with nothing to take
    std::uint64_t gave_way;  // times a look offered its CPU to whatever else waited for it
};
LookCounts look_counts();

}  // namespace npipe::detail
