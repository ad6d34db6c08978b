/*
 * Copies between a flat buffer and a ring in at most two pieces, split at the ring's end; capacity
 * must be a power of two and n no larger than it.
 */
#include "ring_copy.h"

#include <algorithm>
#include <cstring>

namespace npipe::detail {

void copy_into_ring(unsigned char* ring, std::uint64_t capacity, std::uint64_t position, const unsigned char* from,
                    std::size_t n)
{
    std::size_t at = static_cast<std::size_t>(position & (capacity - 1));
    std::size_t first = std::min(n, static_cast<std::size_t>(capacity) - at);
    std::memcpy(ring + at, from, first);
    std::memcpy(ring, from + first, n - first);
}

void copy_out_of_ring(const unsigned char* ring, std::uint64_t capacity, std::uint64_t position, unsigned char* to,
                      std::size_t n)
{
    // Capacity 8, position 13, n 5: 3 bytes from index 5, then 2 from the start.
    std::size_t at = static_cast<std::size_t>(position & (capacity - 1));
    std::size_t first = std::min(n, static_cast<std::size_t>(capacity) - at);
    std::memcpy(to, ring + at, first);
    std::memcpy(to + first, ring, n - first);
}

}  // namespace npipe::detail
