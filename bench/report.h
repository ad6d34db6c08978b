// What the benchmark measured, summed up as a table and a CSV file (chart.h
// draws the chart from that file).
#pragma once

#include "contenders.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Names of the baselines that the table divides by.
inline const std::string kOurs = "ours";
inline const std::string kRawLoop = "raw loop";
inline const std::string kPvDd = "pv | dd";
inline const std::string kBareRing = "bare ring";

struct SizeResults {
    unsigned long long size = 0;
    std::vector<std::vector<Sample>> samples;  // per contender, per round
    std::vector<Sample> warm_up;                // per contender: untimed, traced for peak memory
};

struct Results {
    std::vector<std::string> contenders;  // the first is ours
    std::vector<SizeResults> sizes;
    std::vector<Sample> whole_runs;   // ours, one-byte file
    std::vector<Sample> bare_starts;  // two bare process starts
    int cores = 0;
    std::uint64_t seed = 0;
    bool cold = false;           // each file dropped from the page cache before each run
    double most_cached = 0;      // cold: the largest share of a file still cached after a drop

    SizeResults& add_size(unsigned long long size);
};

std::string format_table(const Results& results);
void write_csv(const Results& results, const std::string& path);

}  // namespace bench
