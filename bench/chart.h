// The benchmark's chart, drawn from the CSV file that a run writes, so that
// the chart of committed figures can be drawn again without a run.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct ChartData {
    int cores = 0;
    bool cold = false;
    std::vector<unsigned long long> sizes;
    std::vector<std::string> contenders;           // in the order of the run's table; ours first
    std::vector<std::vector<double>> wall_median;  // bytes/s, per contender, per size
    std::vector<double> server_median;             // ours' own figure, per size (inf under one clock tick)
};

// The fields of one line of a throughput.csv (names hold no comma).
std::vector<std::string> csv_fields(const std::string& line);

// "1 KiB", "16 MiB", "1 GiB", or bytes.
std::string size_label(unsigned long long size);

// The figures of a throughput.csv; false with the reason in *error when the
// file cannot be read or is not one.
bool read_chart_csv(const std::string& path, ChartData* data, std::string* error);

// `text` as XML text or an attribute's value: the five markup characters as
// references, and each byte that XML allows nowhere (a control character,
// one that is not UTF-8) as '?'.
std::string xml_text(const std::string& text);

// Median throughput against file size, both on logarithmic axes, so that a
// 1 KiB file's fraction of a MiB/s and 1 GiB's thousands can both be read;
// every name in it is XML text. False with one line in *error.
bool write_svg(const ChartData& data, const std::string& path, std::string* error);

}  // namespace bench
