// The waits of a connection's first exchanges: the client's open, its
// readiness and the server's first answer. Each comes from a process that
// is running on another CPU at that moment, within a fraction of a
// millisecond, and a sleeper's CPU, once idle, takes about a tenth of a
// millisecond to wake. So the waiting end first looks for a while, where
// it may use another CPU than the peer's, and gives its CPU up between
// looks to whatever else waits for one, the peer among them; past the first
// few waits the data's own pace decides and the end just sleeps.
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

// Returns once `fd` has something to take (or an error or hang-up to
// report), or `look_time` has passed, or at once where this process may use
// one CPU only: there, looking would only keep the peer from running.
void look_for_input(int fd, std::chrono::microseconds look_time);

// What this process's looks have done, for the tests that guard them.
struct LookCounts {
    std::uint64_t looks;     // looks begun
    std::uint64_t ran_out;   // of those, the whole look time passed with nothing to take
};
LookCounts look_counts();

}  // namespace npipe::detail
