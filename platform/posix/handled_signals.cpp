#include "handled_signals.h"

#include <atomic>
#include <cstdint>

namespace platform::posix {
namespace {

// One bit a signal. Each is set before the handler can run. It is cleared
// only where the signal was put back as it was found, as resetting an
// ignored signal would not leave it so; otherwise never: resetting a signal
// already back at its default does no harm.
constexpr int kWords = 4;
std::atomic<std::uint64_t> handled[kWords];
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

bool in_range(int sig) { return sig > 0 && sig < kWords * 64; }

}  // namespace

bool handle_signal(int sig, const struct sigaction& action)
{
    if (!in_range(sig)) return sigaction(sig, &action, nullptr) == 0;
    const std::uint64_t bit = std::uint64_t{1} << (sig % 64);
    handled[sig / 64].fetch_or(bit, std::memory_order_relaxed);
    return sigaction(sig, &action, nullptr) == 0;
}

bool handle_signal_if_default(int sig, const struct sigaction& action)
{
    if (!in_range(sig)) return false;
    const std::uint64_t bit = std::uint64_t{1} << (sig % 64);
    const bool had = (handled[sig / 64].fetch_or(bit, std::memory_order_relaxed) & bit) != 0;
    struct sigaction old {};
    if (sigaction(sig, &action, &old) == 0) {
        if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL) return true;
        sigaction(sig, &old, nullptr);
    }
    // A handler of the layer's put back is still the layer's.
    if (!had) handled[sig / 64].fetch_and(~bit, std::memory_order_relaxed);
    return false;
}

bool has_layer_handler(int sig)
{
    return in_range(sig) && (handled[sig / 64].load(std::memory_order_relaxed) >> (sig % 64) & 1) != 0;
}

bool has_default_action(int sig, bool or_ignored)
{
    struct sigaction old {};
    return sigaction(sig, nullptr, &old) == 0 && (old.sa_flags & SA_SIGINFO) == 0 &&
           (old.sa_handler == SIG_DFL || (or_ignored && old.sa_handler == SIG_IGN));
}

}  // namespace platform::posix
