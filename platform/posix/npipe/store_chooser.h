// Picks the kind of store the ring's writer copies with, by measuring both.
//
// Which is faster depends on where the two processes run: a reader on a core
// that shares the writer's cache takes ordinary stores straight from it,
// while one further away gains from non-temporal stores that spare the
// writer's cache. That changes whenever the scheduler moves either process,
// so every so often both kinds are tried for a stretch of the stream, and the
// faster one is kept until the next trial.
#pragma once

#include "ring_copy.h"

#include <chrono>
#include <cstdint>

namespace npipe::detail {

class StoreChooser {
public:
    StoreKind kind() const { return kind_; }

    // Called after each write with the count of bytes written in all.
    void written(std::uint64_t total)
    {
        if (total >= next_) step(total);
    }

private:
    enum class Phase { kWarmUp, kTryCached, kTryStreaming, kKeep };
    void step(std::uint64_t total);

    Phase phase_ = Phase::kWarmUp;
    StoreKind kind_ = StoreKind::kStreaming;
    // The first stretch pays for faulting in the ring's pages and is not measured.
    std::uint64_t next_ = 1 << 20;
    std::uint64_t window_start_bytes_ = 0;
    std::chrono::steady_clock::time_point window_start_{};
    double cached_rate_ = 0;
};

}  // namespace npipe::detail
