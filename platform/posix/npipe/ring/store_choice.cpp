/*
 * Walks through the stretches in a ring: a streamed start, one cached try, one streaming try, then
 * the faster kind until the next try. With stretches ending exactly on their limits, cached runs
 * from 8 to 10 MiB, streaming to 12, the winner to 140.
 */
#include "store_choice.h"

namespace npipe::detail {

void StoreChoice::begin_try(std::uint64_t now_ns)
{
    step_ = Step::kTryingCached;
    kind_ = StoreKind::kCached;
    stretch_began_ns_ = now_ns;
    stretch_end_ = written_ + kTrial;
}

void StoreChoice::stretch_ended(std::uint64_t now_ns, RingCounts& counts)
{
    switch (step_) {
    case Step::kBeforeTrying:
    case Step::kKeeping:
        begin_try(now_ns);
        return;
    case Step::kTryingCached:
        cached_ns_ = now_ns - stretch_began_ns_;
        step_ = Step::kTryingStreaming;
        kind_ = StoreKind::kStreaming;
        stretch_began_ns_ = now_ns;
        stretch_end_ = written_ + kTrial;
        return;
    case Step::kTryingStreaming:
        // Streaming stays where the two cannot be told apart.
        kind_ = cached_ns_ < now_ns - stretch_began_ns_ ? StoreKind::kCached : StoreKind::kStreaming;
        ++counts.store_trials;
        if (kind_ == StoreKind::kCached) ++counts.cached_chosen;
        step_ = Step::kKeeping;
        stretch_end_ = written_ + kKept;
        return;
    }
}

void StoreChoice::cpus_changed()
{
    if (step_ == Step::kBeforeTrying) return;
    step_ = Step::kKeeping;
    // An end already reached makes the next wrote() return true, and stretch_ended() then begins
    // afresh, dropping a half-timed try.
    stretch_end_ = written_;
}

}  // namespace npipe::detail
