// The shared page of a ring (ring.h), which a reader makes and a writer maps.
// Both ends of a pipe of ours agree on it. Either may scribble on it.
//
// The benchmark's bare ring (bench/bare_ring.cpp) takes its header from
// here, its size from cpu_rules.h and its copies from ring_copy.h on purpose.
// Its ceiling is then one of the same geometry and copies, without our checks.
#pragma once

#include "cpu_rules.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace npipe::detail {

// A writer takes only the sizes a reader of ours makes (cpu_rules.h).
inline constexpr bool is_ring_size(std::uint64_t bytes) { return platform::posix::is_rule_ring_size(bytes); }
inline constexpr std::size_t kHeaderBytes = 4096;
inline constexpr std::uint32_t kMagic = 0x52494e47;  // "RING"
inline constexpr std::uint32_t kVersion = 7;

// Each end writes only its own fields, on cache lines of their own.
// A sleeping word is set by its sleeper and cleared by whoever wakes it.
// Every value here is checked before use, or harmless whatever it holds.
struct RingShared {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t capacity;  // what the reader made; the writer checks it once, then uses its own
    alignas(64) std::atomic<std::uint64_t> head;  // bytes written in all
    std::atomic<std::uint64_t> writer_wants;     // while it sleeps: the tail to be woken at
    std::atomic<std::uint32_t> writer_cpu;
    std::atomic<std::uint32_t> writer_attached;
    alignas(64) std::atomic<std::uint64_t> tail;  // bytes read in all
    std::atomic<std::uint64_t> reader_wants;     // while it sleeps: the head to be woken at
    // What the writer looks at in each write, away from the tail the reader
    // stores at each block: a look there would wait for the line to come back.
    alignas(64) std::atomic<std::uint32_t> reader_cpu;
    std::atomic<std::uint32_t> reader_closed;  // a reader that ends normally says so at once
    alignas(64) std::atomic<std::uint32_t> reader_sleeping;  // futex word: 1 while the reader sleeps
    alignas(64) std::atomic<std::uint32_t> writer_sleeping;  // futex word: 1 while the writer sleeps
};
static_assert(sizeof(RingShared) <= kHeaderBytes);
// The data begins on a page of its own where pages are 4 KiB. With larger
// pages the mapping is sized to the page (ring_map.h), and the layout stays.
static_assert(kHeaderBytes % 4096 == 0, "the header is a whole number of pages");
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

inline constexpr std::uint32_t kNoCpu = 0xFFFFFFFF;

// A ring of 512 KiB (a reader that may use one CPU makes it, cpu_rules.h)
// serves its first 4 MiB as a ring of its first half. There the two ends
// take turns, and each page the writer makes costs about as much as a turn
// (some 3 us here): half the pages and twice the turns is the faster trade
// for a file of a few MiB, and costs nothing measurable past 16 MiB. Both ends know the stage from
// their own counters alone. The writer begins the whole ring only once the
// reader has read all of the first stage, so no byte of it is overwritten.
inline constexpr std::size_t kStagedRingBytes = 512 * 1024;
inline constexpr std::uint64_t kFirstStageBytes = 4ULL << 20;
static_assert(kFirstStageBytes % kStagedRingBytes == 0, "the whole ring begins at its first byte");
static_assert(platform::posix::cpu_rule_for(1).ring_bytes == kStagedRingBytes, "the ring of one CPU is staged");

// Where the first stage ends for a ring of `capacity` bytes (0: it has none).
constexpr std::uint64_t first_stage_end(std::size_t capacity)
{
    return capacity == kStagedRingBytes ? kFirstStageBytes : 0;
}

// The size of ring that the byte at `position` goes through.
constexpr std::size_t span_at(std::size_t capacity, std::uint64_t position)
{
    return position < first_stage_end(capacity) ? capacity / 2 : capacity;
}

}  // namespace npipe::detail
