// Copies between a flat buffer and a ring of `capacity` bytes, a power of
// two, from the free-running `position` on, across the ring's end.
// The caller's own capacity and position decide where. No byte outside
// [ring, ring + capacity) is ever touched, and `n` is at most `capacity`.
// The benchmark's bare ring shares these on purpose (ring_layout.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace npipe::detail {

// Ordinary stores suit a reader that shares the writer's cache. Streaming
// stores of whole lines suit one that does not.
enum class StoreKind { kCached, kStreaming };

void copy_into_ring(unsigned char* ring, std::uint64_t capacity, std::uint64_t position, const unsigned char* from,
                    std::size_t n, StoreKind kind);

// Orders the copy's stores before the counter that publishes them.
// The counter's release alone does not order streaming stores.
void publish_fence(StoreKind kind);
void copy_out_of_ring(const unsigned char* ring, std::uint64_t capacity, std::uint64_t position, unsigned char* to,
                      std::size_t n);

}  // namespace npipe::detail
