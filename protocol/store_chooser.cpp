/*
 * Times two kinds of store against each other, keeps the faster for a while, then tries both
 * again. Each step closes a window of bytes and time and opens the next, with next_ set 4 MiB
 * ahead for a trial and 128 MiB ahead for the kept choice.
 */
#include "store_chooser.h"

#include <ctime>

namespace npipe::detail {
namespace {

constexpr std::uint64_t kTrialBytes = 4 << 20;
constexpr std::uint64_t kKeepBytes = 128 << 20;

long long monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace

void StoreChooser::step(std::uint64_t total)
{
    long long now = monotonic_ns();
    // Bytes per nanosecond, or 0 if the clock has not moved.
    double rate = now > window_start_ns_ ? static_cast<double>(total - window_start_bytes_) /
                                               static_cast<double>(now - window_start_ns_)
                                         : 0;
    switch (phase_) {
    case Phase::kWarmUp:
    case Phase::kKeep:
        phase_ = Phase::kTryCached;
        kind_ = StoreKind::kCached;
        next_ = total + kTrialBytes;
        break;
    case Phase::kTryCached:
        cached_rate_ = rate;
        phase_ = Phase::kTryStreaming;
        kind_ = StoreKind::kStreaming;
        next_ = total + kTrialBytes;
        break;
    case Phase::kTryStreaming:
        phase_ = Phase::kKeep;
        // A tie goes to streaming.
        kind_ = rate >= cached_rate_ ? StoreKind::kStreaming : StoreKind::kCached;
        next_ = total + kKeepBytes;
        break;
    }
    window_start_bytes_ = total;
    window_start_ns_ = now;
}

}  // namespace npipe::detail
