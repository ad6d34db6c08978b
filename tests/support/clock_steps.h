// The check both programs' clocks share: each counts the host's milliseconds,
// in steps of its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

namespace testing_support {

// Reads `clock` for `watch_ms` or more of the host's steady clock: every reading a
// multiple of `step`, none going back, the smallest change exactly `step`,
// and the span from the first reading to the last within a step of the
// host's span around them.
template <typename Clock>
void expect_host_milliseconds_in_steps(Clock clock, long long step, double watch_ms)
{
    auto host_ms = [] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    double before_first = host_ms();
    long long first = static_cast<long long>(clock());
    double after_first = host_ms();
    long long last = first;
    long long smallest_step = 0;
    // A busy machine may hold this thread off for a step or more: watch on,
    // up to twenty times as long, until one change of a single step is seen.
    auto watching = [&] {
        const double watched = host_ms() - after_first;
        return watched < watch_ms || (smallest_step != step && watched < 20 * watch_ms);
    };
    while (watching()) {
        long long now = static_cast<long long>(clock());
        ASSERT_EQ(now % step, 0);
        ASSERT_GE(now, last);
        if (now != last && (smallest_step == 0 || now - last < smallest_step)) smallest_step = now - last;
        last = now;
    }
    double before_last = host_ms();
    last = static_cast<long long>(clock());
    double after_last = host_ms();
    // Each reading lies within a step of the host's clock around it.
    EXPECT_GE(static_cast<double>(last - first), before_last - after_first - static_cast<double>(step));
    EXPECT_LE(static_cast<double>(last - first), after_last - before_first + static_cast<double>(step));
    EXPECT_EQ(smallest_step, step);
}

}  // namespace testing_support
