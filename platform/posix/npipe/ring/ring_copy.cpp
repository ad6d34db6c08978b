/*
 * Moves bytes between a flat buffer and the ring in at most two pieces, up to the ring's end and
 * then from its start. Both directions split alike, so equal positions meet the same bytes. After
 * streaming stores, publish_fence must run before the counter is stored.
 */
#include "ring_copy.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace npipe::detail {
namespace {

constexpr std::size_t kLine = 64;

// Whole cache lines go out with non-temporal stores. They skip reading the
// line first and leave the writer's cache to the file's data. Ragged ends
// are ordinary copies.
void copy_streaming(unsigned char* to, const unsigned char* from, std::size_t n)
{
#if defined(__x86_64__)
    // Bytes up to the next line boundary: an address 48 past one gives 16, an aligned one gives
    // 64, which the outer mask turns into 0.
    std::size_t head = (kLine - (reinterpret_cast<std::uintptr_t>(to) & (kLine - 1))) & (kLine - 1);
    // Without this cap, a copy shorter than the head would wrap n below zero.
    head = std::min(head, n);
    std::memcpy(to, from, head);
    to += head;
    from += head;
    n -= head;
    for (; n >= kLine; n -= kLine, to += kLine, from += kLine) {
        // The source may have any alignment, but the streaming stores need a 16-byte aligned
        // target, which the head copy provides.
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), d);
    }
#endif
    std::memcpy(to, from, n);
}

void copy_to_ring(StoreKind kind, unsigned char* to, const unsigned char* from, std::size_t n)
{
    if (kind == StoreKind::kStreaming)
        copy_streaming(to, from, n);
    else
        std::memcpy(to, from, n);
}

}  // namespace

void copy_into_ring(unsigned char* ring, std::uint64_t capacity, std::uint64_t position, const unsigned char* from,
                    std::size_t n, StoreKind kind)
{
    std::size_t at = static_cast<std::size_t>(position & (capacity - 1));
    // With capacity 4096, position 8000 and n 300, at is 3904: 192 bytes fit before the end and
    // 108 go to the start.
    std::size_t first = std::min(n, static_cast<std::size_t>(capacity) - at);
    copy_to_ring(kind, ring + at, from, first);
    copy_to_ring(kind, ring, from + first, n - first);
}

void publish_fence(StoreKind kind)
{
#if defined(__x86_64__)
    if (kind == StoreKind::kStreaming) _mm_sfence();
#else
    (void)kind;
#endif
}

void copy_out_of_ring(const unsigned char* ring, std::uint64_t capacity, std::uint64_t position, unsigned char* to,
                      std::size_t n)
{
    std::size_t at = static_cast<std::size_t>(position & (capacity - 1));
    std::size_t first = std::min(n, static_cast<std::size_t>(capacity) - at);
    std::memcpy(to, ring + at, first);
    std::memcpy(to + first, ring, n - first);
}

}  // namespace npipe::detail
