#include "ring_wait.h"

#include "cpu_relax.h"
#include "futex.h"

#include <sched.h>

#include <algorithm>
#include <ctime>

namespace npipe::detail {
namespace {

// The longest a waiting end sleeps before it looks at the socket again, and
// so the longest it takes to notice that the peer has gone. It also bounds
// the wait for a last part that never fills half a ring on one CPU.
// Not shorter than the kernel's tick (4 ms at 250 Hz, 10 ms at 100 Hz): a
// shorter time-out is the CPU's next timer event, so arming it and
// cancelling it at the wake each reprogram the timer. In a virtual machine
// that traps to the host. With 2 ms, two ends taking turns on one CPU spent
// about 5 us more a turn, a tenth of the time of a 256 MiB transfer.
constexpr long kSleepNanoseconds = 10 * 1000 * 1000;
// How often a reader on the writer's CPU tries to step off it.
constexpr std::chrono::milliseconds kMoveInterval{5};
constexpr int kPausesBetweenClocks = 16;
constexpr std::uint64_t kBytesPerSpin = 4096;
constexpr std::uint64_t kBankedSpins = 16;
constexpr int kMostFutileWakes = 2;
constexpr long kShortSleepNanoseconds = 1000 * 1000;

}  // namespace

void RingWait::start() { spin_budget_ = kBytesPerSpin * kBankedSpins; }

void RingWait::earn_spins(std::size_t n) { spin_budget_ = std::min(spin_budget_ + n, kBytesPerSpin * kBankedSpins); }

// The scheduler keeps the reader wherever it lands; the set of CPUs allowed
// is left as it was.
bool RingWait::move_off(int cpu)
{
    const auto now = std::chrono::steady_clock::now();
    if (now < next_move_) return false;
    next_move_ = now + kMoveInterval;
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0 || CPU_COUNT(&allowed) < 2 || !CPU_ISSET(cpu, &allowed))
        return false;
    cpu_set_t others = allowed;
    CPU_CLR(cpu, &others);
    if (sched_setaffinity(0, sizeof(others), &others) != 0) return false;
    sched_setaffinity(0, sizeof(allowed), &allowed);
    return true;
}

bool RingWait::spin(const std::atomic<std::uint64_t>& counter, std::uint64_t seen, RingCounts& counts)
{
    if (spin_budget_ < kBytesPerSpin) return false;
    spin_budget_ -= kBytesPerSpin;
    ++counts.spins;
    auto now = std::chrono::steady_clock::now();
    const auto until = now + kSpin;
    while (now < until) {
        ++counts.spin_looks;
        if (counter.load(std::memory_order_acquire) != seen) {
            futile_wakes_ = 0;
            return true;
        }
        const auto next_look = now + kLookGap;
        do {
            for (int i = 0; i < kPausesBetweenClocks; ++i) platform::posix::cpu_relax();
            now = std::chrono::steady_clock::now();
        } while (now < next_look);
    }
    return false;
}

void RingWait::sleep(std::atomic<std::uint32_t>& word, const std::atomic<std::uint64_t>& counter,
                     std::uint64_t seen, std::uint64_t wanted, RingCounts& counts)
{
    if (futile_wakes_ >= kMostFutileWakes) {
        ++counts.plain_sleeps;
        timespec duration{0, kShortSleepNanoseconds};
        nanosleep(&duration, nullptr);
        return;
    }
    ++counts.sleeps;
    const bool timed_out =
        platform::posix::futex_wait(&word, 1, kSleepNanoseconds, platform::posix::FutexScope::kShared);
    const std::uint64_t moved = counter.load(std::memory_order_acquire) - seen;
    if (!timed_out && moved == 0) ++futile_wakes_;
    if (!timed_out) ++counts.woken;
    // A peer that woke this end clears the word: still set, no wake came.
    if (timed_out && moved >= wanted && word.load(std::memory_order_relaxed) != 0) ++counts.missed_wakes;
}

}  // namespace npipe::detail
