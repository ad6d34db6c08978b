// The writer's choice of stores, driven by a clock of the test's own: each
// block costs what the case says for the kind it went in with, so which kind
// wins, and when the writer tries again, is decided by the case alone.
#include "case_name.h"
#include "store_choice.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using npipe::detail::RingCounts;
using npipe::detail::StoreChoice;
using npipe::detail::StoreKind;

constexpr std::uint64_t kBlock = 8192;
constexpr std::uint64_t kMiB = 1u << 20;

struct ChoiceCase {
    const char* name;
    std::uint64_t total;            // bytes written
    std::uint64_t cached_ns;        // a block's cost with ordinary stores
    std::uint64_t streaming_ns;     // and with streaming ones
    std::uint64_t change_cpus_at;   // where an end moves (0: never)
    std::uint64_t trials;           // tries the writer finishes
    std::uint64_t cached_chosen;    // of those, won by ordinary stores
    StoreKind last_kind;            // the kind of the last block
};

// The tries begin after kFirstTrial, take two stretches of kTrial, and come
// again kKept after each.
constexpr std::uint64_t kOneTry = StoreChoice::kFirstTrial + 2 * StoreChoice::kTrial;
constexpr std::uint64_t kTwoTries = kOneTry + StoreChoice::kKept + 2 * StoreChoice::kTrial;

class StoreChoiceRun : public testing::TestWithParam<ChoiceCase> {};

TEST_P(StoreChoiceRun, KeepsTheKindThatMovedItsStretchFaster)
{
    const ChoiceCase& c = GetParam();
    StoreChoice choice;
    RingCounts counts;
    std::uint64_t now = 1000;
    std::uint64_t clock_reads = 0;
    StoreKind kind = choice.kind();
    for (std::uint64_t at = 0; at < c.total; at += kBlock) {
        if (c.change_cpus_at != 0 && at == c.change_cpus_at) choice.cpus_changed();
        kind = choice.kind();
        now += kind == StoreKind::kCached ? c.cached_ns : c.streaming_ns;
        if (choice.wrote(kBlock)) {
            ++clock_reads;
            choice.stretch_ended(now, counts);
        }
    }
    EXPECT_EQ(counts.store_trials, c.trials);
    EXPECT_EQ(counts.cached_chosen, c.cached_chosen);
    EXPECT_EQ(kind, c.last_kind);
    // The clock is read where stretches end only: a few times a try.
    EXPECT_LE(clock_reads, 3 * (c.trials + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Writer, StoreChoiceRun,
    testing::Values(
        ChoiceCase{"AShortTransferStreamsThroughout", StoreChoice::kFirstTrial, 100, 900, 0, 0, 0,
                   StoreKind::kStreaming},
        ChoiceCase{"CachedFasterIsKept", kOneTry + kMiB, 600, 900, 0, 1, 1, StoreKind::kCached},
        ChoiceCase{"StreamingFasterIsKept", kOneTry + kMiB, 900, 600, 0, 1, 0, StoreKind::kStreaming},
        ChoiceCase{"ATieStreams", kOneTry + kMiB, 700, 700, 0, 1, 0, StoreKind::kStreaming},
        ChoiceCase{"ItTriesAgainAfterAKeptStretch", kTwoTries + kMiB, 600, 900, 0, 2, 2, StoreKind::kCached},
        // Moved in the midst of the kept stretch: a new try follows at once.
        ChoiceCase{"AMoveStartsANewTry", kOneTry + 3 * kMiB + 2 * StoreChoice::kTrial + kMiB, 600, 900,
                   kOneTry + 3 * kMiB, 2, 2, StoreKind::kCached},
        // Before the first try a move changes nothing.
        ChoiceCase{"AMoveBeforeTheFirstTryWaitsForIt", StoreChoice::kFirstTrial, 600, 900, kMiB, 0, 0,
                   StoreKind::kStreaming}),
    testing_support::ByName{});

}  // namespace
