// Which stores the writer copies into the ring with while the reader runs on
// another CPU. Ordinary stores hand each line over from this core's cache;
// streaming stores send it through memory. Which is faster depends on how
// far apart the two cores are. The machine does not say, and in a virtual
// machine it changes as the host moves its CPUs: here a line took 40 ns
// between two CPUs one minute and 200 ns the next. So the writer times a
// stretch of the transfer with each kind, keeps the faster for a while and
// then tries again.
//
// What must hold:
// - Only this end's own clock and byte count decide. What the page says of
//   the reader's CPU can at most start a new try.
// - A transfer shorter than kFirstTrial never tries: it streams throughout.
// - The clock is read only where a stretch ends, never for every block.
#pragma once

#include "ring_copy.h"
#include "ring_counts.h"

#include <cstddef>
#include <cstdint>

namespace npipe::detail {

class StoreChoice {
public:
    static constexpr std::uint64_t kFirstTrial = 8u << 20;  // streamed before the first try
    static constexpr std::uint64_t kTrial = 2u << 20;       // each kind's stretch in a try
    static constexpr std::uint64_t kKept = 128u << 20;      // the faster kind's stretch before the next try

    StoreKind kind() const { return kind_; }

    // `n` more bytes went in with kind(). True where a stretch ends: the
    // caller then reads its clock for stretch_ended().
    bool wrote(std::size_t n)
    {
        written_ += n;
        return written_ >= stretch_end_;
    }
    void stretch_ended(std::uint64_t now_ns, RingCounts& counts);

    // One of the two ends runs on another CPU than before: what was timed
    // holds for the old pair only, so the next block begins a new try.
    void cpus_changed();

private:
    enum class Step { kBeforeTrying, kTryingCached, kTryingStreaming, kKeeping };

    void begin_try(std::uint64_t now_ns);

    StoreKind kind_ = StoreKind::kStreaming;
    Step step_ = Step::kBeforeTrying;
    std::uint64_t written_ = 0;
    std::uint64_t stretch_end_ = kFirstTrial;
    std::uint64_t stretch_began_ns_ = 0;
    std::uint64_t cached_ns_ = 0;
};

}  // namespace npipe::detail
