// What the benchmark measured, summed up as a table, a CSV file and a chart.
#pragma once

#include "contenders.h"

#include <string>
#include <vector>

namespace bench {

// Names of the baselines that the table divides by, besides the raw loop.
inline const std::string kPvDd = "pv | dd";
inline const std::string kBareRing = "bare ring";

struct SizeResults {
    unsigned long long size = 0;
    std::vector<std::vector<Sample>> samples;  // per contender, per round
};

struct Results {
    std::vector<std::string> contenders;  // the first is ours, the second the raw loop
    std::vector<SizeResults> sizes;
    std::vector<double> whole_run_seconds;   // ours, one-byte file
    std::vector<double> two_starts_seconds;  // two bare process starts
    int cores = 0;
    int rounds = 0;
    bool pinned = false;

    SizeResults& add_size(unsigned long long size);
};

std::string format_table(const Results& results);
void write_csv(const Results& results, const std::string& path);
void write_svg(const Results& results, const std::string& path);

}  // namespace bench
