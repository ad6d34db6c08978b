/*
 * Pairs two contenders' samples by index, which is the round, and sums up a list of figures by its
 * median, quartiles and extremes. A round that failed on either side yields no ratio, so failures
 * have to be counted separately.
 */
#include "paired.h"

#include <algorithm>
#include <cmath>

namespace bench {
namespace {

// Needs a non-empty list and a rank from 0 to size - 1. For 1, 2, 4, 8 the first quartile has rank
// 0.75 and is 1.75; the median has rank 1.5 and is 3.
double at_rank(const std::vector<double>& sorted, double rank)
{
    const auto below = static_cast<std::size_t>(std::floor(rank));
    // Held to the last index, as the highest rank has no neighbour above it.
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (sorted[above] - sorted[below]) * (rank - static_cast<double>(below));
}

std::vector<double> ratios_by_round(const std::vector<Sample>& ours, const std::vector<Sample>& other, bool of_time)
{
    std::vector<double> ratios;
    for (std::size_t round = 0; round < std::min(ours.size(), other.size()); ++round) {
        const Sample& a = ours[round];
        const Sample& b = other[round];
        // The round is dropped whole, so positions in the result need not be round numbers.
        if (!a.ok || !b.ok || a.wall_seconds <= 0 || b.wall_seconds <= 0) continue;
        ratios.push_back(of_time ? a.wall_seconds / b.wall_seconds : b.wall_seconds / a.wall_seconds);
    }
    return ratios;
}

}  // namespace

Spread spread_of(std::vector<double> values)
{
    // NaN has no place in an ordering and would break the sort; count is taken after the removal.
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }), values.end());
    Spread s{NAN, NAN, NAN, NAN, NAN, values.size()};
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    const double last = static_cast<double>(values.size() - 1);
    s.min = values.front();
    s.max = values.back();
    s.median = at_rank(values, last / 2);
    s.q1 = at_rank(values, last / 4);
    s.q3 = at_rank(values, last * 3 / 4);
    return s;
}

std::vector<double> speed_ratios_by_round(const std::vector<Sample>& ours, const std::vector<Sample>& other)
{
    return ratios_by_round(ours, other, false);
}

std::vector<double> time_ratios_by_round(const std::vector<Sample>& ours, const std::vector<Sample>& other)
{
    return ratios_by_round(ours, other, true);
}

std::size_t failed_runs(const std::vector<Sample>& samples)
{
    return static_cast<std::size_t>(std::count_if(samples.begin(), samples.end(), [](const Sample& s) { return !s.ok; }));
}

}  // namespace bench
