#include "first_waits.h"

#include "cpu_rules.h"

#include <poll.h>
#include <sched.h>

namespace npipe::detail {
namespace {

// ThreadSanitizer holds a signal that comes outside a blocking call it
// intercepts until the next one, and a wait that looks first would enter
// that call holding it: a server told to end while it looks for its client
// would wait in accept() for ever. Under it, every wait just sleeps.
#if defined(__SANITIZE_THREAD__)
constexpr bool kLookingHoldsSignals = true;
#else
constexpr bool kLookingHoldsSignals = false;
#endif

bool waits_may_look()
{
    return !kLookingHoldsSignals && platform::posix::cpu_rule_here().waits_look;
}

}  // namespace

void look_for_input(int fd, std::chrono::microseconds lookout)
{
    static const bool may_look = waits_may_look();
    if (!may_look) return;
    const auto until = std::chrono::steady_clock::now() + lookout;
    // Between looks the CPU is offered to whatever else waits for it: the
    // peer itself may be queued behind this look, and a look that only spins
    // keeps it there (a one-byte run beside a busy program on two CPUs took
    // 1.7 times as long as with no look at all).
    do {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) != 0) return;
        sched_yield();
    } while (std::chrono::steady_clock::now() < until);
}

}  // namespace npipe::detail
