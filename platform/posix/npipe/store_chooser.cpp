/*
 * Finds by timing which kind of store is faster: each step closes one window of the transfer and
 * opens the next. A cached trial and a streaming one run in turn, the winner is kept for a longer
 * stretch, then both are tried again.
 */
#include "store_chooser.h"

#include <chrono>

namespace npipe::detail {
namespace {

constexpr std::uint64_t kTrialBytes = 4 << 20;
constexpr std::uint64_t kKeepBytes = 128 << 20;

}  // namespace

void StoreChooser::step(std::uint64_t total)
{
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - window_start_).count();
    const double rate = seconds > 0 ? static_cast<double>(total - window_start_bytes_) / seconds : 0;
    switch (phase_) {
    // The rate just measured is ignored here.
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
    window_start_ = now;
}

}  // namespace npipe::detail
