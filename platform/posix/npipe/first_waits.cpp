#include "first_waits.h"

#include "cpu_rules.h"

#include <poll.h>
#include <sched.h>

#include <atomic>

namespace npipe::detail {
namespace {

// ThreadSanitizer holds a signal that comes outside a blocking call it
// intercepts until the next such call. A wait that looks first would enter
// that call holding it. A server told to end while it looks for its client
// would then wait in accept() for ever. So under it every wait just sleeps.
#if defined(__SANITIZE_THREAD__)
constexpr bool kLookingHoldsSignals = true;
#else
constexpr bool kLookingHoldsSignals = false;
#endif

// Asked at each look, of the CPUs allowed then. A connection has only a few
// looks, and a test can change what is allowed between them.
bool waits_may_look()
{
    return !kLookingHoldsSignals && platform::posix::cpu_rule_here().waits_look;
}

std::atomic<std::uint64_t> looks{0};
std::atomic<std::uint64_t> looks_ran_out{0};
std::atomic<std::uint64_t> looks_gave_way{0};

}  // namespace

void look_for_input(int fd, std::chrono::microseconds look_time)
{
    if (!waits_may_look()) return;
    looks.fetch_add(1, std::memory_order_relaxed);
    const auto until = std::chrono::steady_clock::now() + look_time;
    // Between looks the CPU goes to whatever else waits for it. The peer
    // itself may be queued behind this look, and a look that only spins keeps
    // it there. A one-byte run beside a busy program on two CPUs took 1.7
    // times as long as with no look at all.
    do {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) != 0) return;
        sched_yield();
        looks_gave_way.fetch_add(1, std::memory_order_relaxed);
    } while (std::chrono::steady_clock::now() < until);
    looks_ran_out.fetch_add(1, std::memory_order_relaxed);
}

LookCounts look_counts()
{
    return {looks.load(std::memory_order_relaxed), looks_ran_out.load(std::memory_order_relaxed),
            looks_gave_way.load(std::memory_order_relaxed)};
}

}  // namespace npipe::detail
