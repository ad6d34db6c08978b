// The barrier that lets an end of the ring publish its counter without a
// fence.
//
// What must hold: a sleeper never misses a count published before its last
// look. Normally the publisher's fence sees to it. The fence may be dropped
// only where the sleeper has the kernel put a full barrier on every CPU of
// the publisher's process before that look (membarrier(2)), and the kernel
// took the publisher's registration for it. Then either the plain store
// reaches the sleeper's look, or the sleeper's word reaches the publisher,
// who wakes it.
//
// Each end says in the page whether it puts the barrier before it sleeps.
// A peer that says so and does not harms only itself: it misses wakes, and
// each such sleep is bounded.
#pragma once

#include "ring_counts.h"

namespace npipe::detail {

// Whether this kernel can put the barrier; asked once.
bool barrier_available();

// Whether this process is registered for the barrier. The kernel registers
// a process of one thread at once, but one with more only after a grace
// period (about 20 ms here), so one with more publishes with a fence. The
// programs' one other thread, the read-ahead's, starts after the ring's
// first block. Asked once, at the first ring that moves data.
bool registered_for_barrier();

// Puts the barrier on every CPU of the registered processes; false where the
// kernel would not.
bool barrier_on_publishers(RingCounts& counts);

}  // namespace npipe::detail
