// What the benchmark measured, summed up as a table and a CSV file (chart.h
// draws the chart from that file).
#pragma once

#include "contenders.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Names of the contenders that the benchmark always runs; ours is the first.
inline const std::string kOurs = "ours";
inline const std::string kRawLoop = "raw loop";
inline const std::string kPvDd = "pv | dd";
inline const std::string kBareRing = "bare ring";
inline const std::string kReadAlone = "read alone";
inline const std::string kBareStarts = "two bare starts";

struct SizeResults {
    unsigned long long size = 0;
    std::vector<std::vector<Sample>> samples;  // per contender, per round
    std::vector<Sample> warm_up;                // per contender: untimed, traced for peak memory
};

// The one-byte file's whole runs, per contender (the benchmark's, then two
// bare starts), per round: run back to back, and each after an idle pause.
struct OneByteResults {
    std::vector<std::string> contenders;  // the first is ours
    std::vector<std::vector<Sample>> back_to_back;
    std::vector<std::vector<Sample>> after_idle;
    int idle_ms = 0;
};

struct Results {
    std::vector<std::string> contenders;  // the first is ours
    std::vector<std::string> commands;    // per contender: what it runs, for the table's legend
    std::vector<SizeResults> sizes;
    OneByteResults one_byte;
    int cores = 0;
    std::uint64_t seed = 0;
    bool cold = false;           // each file dropped from the page cache before each run
    double most_cached = 0;      // cold: the largest share of a file still cached after a drop

    SizeResults& add_size(unsigned long long size);
};

std::string format_table(const Results& results);
// False with one line in *error when it cannot be written.
bool write_csv(const Results& results, const std::string& path, std::string* error);

}  // namespace bench
