// Ratios taken round by round: in each round every contender ran once, so
// ours' figure over another's in the same round leaves out what moved both
// (the machine's load, its clock, the page cache), and the spread of those
// per-round ratios says how far one round's comparison can be trusted.
#pragma once

#include "contenders.h"

#include <cstddef>
#include <vector>

namespace bench {

// Median, quartiles (linear between ranks) and extremes; NaN when empty.
struct Spread {
    double median, q1, q3, min, max;
    std::size_t count;
};
Spread spread_of(std::vector<double> values);

// Per round where both ran well: ours' speed over the other's, which is the
// other's wall-clock time over ours.
std::vector<double> speed_ratios_by_round(const std::vector<Sample>& ours, const std::vector<Sample>& other);

// Per round where both ran well: ours' wall-clock time over the other's.
std::vector<double> time_ratios_by_round(const std::vector<Sample>& ours, const std::vector<Sample>& other);

std::size_t failed_runs(const std::vector<Sample>& samples);

}  // namespace bench
