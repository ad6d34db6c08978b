#include "report.h"

#include "chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace bench {
namespace {

constexpr double kMiB = 1048576.0;
constexpr double kGiB = 1073741824.0;

struct Summary {
    double median = NAN, min = NAN, max = NAN;
};

// Infinite figures (a transfer quicker than a program's clock tick) sort last.
Summary summarize(std::vector<double> values)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }), values.end());
    Summary s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    s.min = values.front();
    s.max = values.back();
    std::size_t n = values.size();
    s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return s;
}

template <typename Field>
Summary summarize(const std::vector<Sample>& samples, Field field)
{
    std::vector<double> values;
    for (const Sample& s : samples)
        if (s.ok) values.push_back(field(s));
    return summarize(values);
}

struct Row {
    Summary wall, server, client, cpu;
    long sender_rss = 0, receiver_rss = 0;
};

Row make_row(const Results& results, const SizeResults& size, std::size_t contender)
{
    const std::vector<Sample>& samples = size.samples[contender];
    const double bytes = static_cast<double>(size.size);
    Row row;
    row.wall = summarize(samples, [&](const Sample& s) { return bytes / s.wall_seconds; });
    row.server = summarize(samples, [](const Sample& s) { return s.server_bytes_per_second; });
    row.client = summarize(samples, [](const Sample& s) { return s.client_bytes_per_second; });
    row.cpu = summarize(samples, [](const Sample& s) { return s.cpu_seconds; });
    if (contender < size.warm_up.size()) {
        row.sender_rss = size.warm_up[contender].sender_rss_kb;
        row.receiver_rss = size.warm_up[contender].receiver_rss_kb;
    }
    (void)results;
    return row;
}

// Where a contender stands in the results, by its name; -1 when it was not run.
int index_of(const Results& results, const std::string& name)
{
    for (std::size_t c = 0; c < results.contenders.size(); ++c)
        if (results.contenders[c] == name) return static_cast<int>(c);
    return -1;
}

// Wall-clock throughput of `contender` over that of `baseline`, medians.
double ratio(const Results& results, const SizeResults& size, std::size_t contender, int baseline)
{
    if (baseline < 0) return NAN;
    return make_row(results, size, contender).wall.median /
           make_row(results, size, static_cast<std::size_t>(baseline)).wall.median;
}

// MiB/s with three significant figures below 100, whole numbers above.
std::string mib(double bytes_per_second)
{
    double v = bytes_per_second / kMiB;
    char text[32];
    if (!std::isfinite(v)) std::snprintf(text, sizeof(text), "%s", std::isnan(v) ? "-" : "inf");
    else if (v < 1) std::snprintf(text, sizeof(text), "%.3f", v);
    else if (v < 10) std::snprintf(text, sizeof(text), "%.2f", v);
    else if (v < 100) std::snprintf(text, sizeof(text), "%.1f", v);
    else std::snprintf(text, sizeof(text), "%.0f", v);
    return text;
}

std::string two_places(double v)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", v);
    return std::isnan(v) ? "-" : text;
}

// CPU per GiB says something once a run is long past its starts.
bool cpu_meaningful(unsigned long long size) { return size >= (16ULL << 20); }

// Peak memory of the sender and the receiver, "-" for the forks of this program.
std::string rss(const Row& row)
{
    if (row.sender_rss <= 0 && row.receiver_rss <= 0) return "-";
    return std::to_string(row.sender_rss) + "/" + std::to_string(row.receiver_rss);
}

struct OneByte {
    Summary whole, starts;
};

OneByte one_byte(const Results& results)
{
    auto wall = [](const Sample& s) { return s.wall_seconds; };
    return {summarize(results.whole_runs, wall), summarize(results.bare_starts, wall)};
}

}  // namespace

SizeResults& Results::add_size(unsigned long long size)
{
    sizes.push_back({size, std::vector<std::vector<Sample>>(contenders.size()), std::vector<Sample>(contenders.size())});
    return sizes.back();
}

std::string format_table(const Results& results)
{
    const int raw = index_of(results, kRawLoop);
    const int pv = index_of(results, kPvDd);
    const int ring = index_of(results, kBareRing);
    std::ostringstream out;
    out << "Throughput in MiB/s by the wall clock of each whole command (ours: from the server's start until the"
        << " server and the client have both ended; a baseline: from its first process's start until its last has"
        << " ended), " << results.cores << " cores, files "
        << (results.cold ? "dropped from the page cache before each run" : "in the page cache")
        << ". Rounds in an order shuffled with seed " << results.seed
        << " (--seed repeats it), after one warm-up. 'x' columns divide the median by the raw loop's, pv | dd's"
        << " and the bare ring's. 'server' and 'client' are ours' own report lines, medians, beside the wall"
        << " clock, not divided. CPU: user and system seconds of all of a command's processes per GiB. RSS: peak"
        << " memory of the sending and the receiving program.\n";
    if (results.cold) {
        char note[160];
        std::snprintf(note, sizeof(note), "After each drop at most %.1f %% of a file was still in the page cache.\n",
                      results.most_cached * 100);
        out << note;
    }
    out << '\n';
    char line[320];
    std::snprintf(line, sizeof(line), "%-8s %-9s %6s %8s %8s %8s %6s %6s %6s %8s %8s %9s %12s\n", "size", "what",
                  "rounds", "median", "min", "max", "x raw", "x pv", "x ring", "server", "client", "CPU s/GiB",
                  "RSS KiB s/r");
    out << line;
    for (const SizeResults& size : results.sizes) {
        for (std::size_t c = 0; c < results.contenders.size(); ++c) {
            Row row = make_row(results, size, c);
            bool ours = results.contenders[c] == kOurs;
            std::string cpu = cpu_meaningful(size.size)
                                  ? two_places(row.cpu.median / (static_cast<double>(size.size) / kGiB))
                                  : "-";
            std::snprintf(line, sizeof(line), "%-8s %-9s %6zu %8s %8s %8s %6s %6s %6s %8s %8s %9s %12s\n",
                          size_label(size.size).c_str(), results.contenders[c].c_str(), size.samples[c].size(),
                          mib(row.wall.median).c_str(), mib(row.wall.min).c_str(), mib(row.wall.max).c_str(),
                          two_places(ratio(results, size, c, raw)).c_str(),
                          two_places(ratio(results, size, c, pv)).c_str(),
                          two_places(ratio(results, size, c, ring)).c_str(),
                          ours ? mib(row.server.median).c_str() : "-", ours ? mib(row.client.median).c_str() : "-",
                          cpu.c_str(), rss(row).c_str());
            out << line;
        }
    }
    if (pv >= 0) {
        out << "\nOurs / pv | dd, wall clock:";
        for (const SizeResults& size : results.sizes)
            out << ' ' << size_label(size.size) << ' ' << two_places(ratio(results, size, 0, pv)) << ';';
        out << '\n';
    }
    OneByte b = one_byte(results);
    std::snprintf(line, sizeof(line),
                  "\nOne-byte file, whole run of ours: median %.2f ms (%.2f-%.2f); two bare process starts measured the"
                  " same way: median %.2f ms (%.2f-%.2f); ratio %.2f\n",
                  b.whole.median * 1000, b.whole.min * 1000, b.whole.max * 1000, b.starts.median * 1000,
                  b.starts.min * 1000, b.starts.max * 1000, b.whole.median / b.starts.median);
    out << line;
    return out.str();
}

void write_csv(const Results& results, const std::string& path)
{
    const int raw = index_of(results, kRawLoop);
    const int pv = index_of(results, kPvDd);
    const int ring = index_of(results, kBareRing);
    std::ofstream out(path);
    out << "# seed," << results.seed << ",cores," << results.cores << ",cold," << (results.cold ? 1 : 0) << '\n';
    out << "size_bytes,contender,rounds,wall_median_bytes_per_s,wall_min_bytes_per_s,wall_max_bytes_per_s,"
           "ratio_to_raw_loop,ratio_to_pv_dd,ratio_to_bare_ring,server_median_bytes_per_s,client_median_bytes_per_s,"
           "cpu_median_s,sender_rss_kb,receiver_rss_kb\n";
    for (const SizeResults& size : results.sizes) {
        for (std::size_t c = 0; c < results.contenders.size(); ++c) {
            Row row = make_row(results, size, c);
            out << size.size << ',' << results.contenders[c] << ',' << size.samples[c].size() << ','
                << row.wall.median << ',' << row.wall.min << ',' << row.wall.max << ','
                << ratio(results, size, c, raw) << ',' << ratio(results, size, c, pv) << ','
                << ratio(results, size, c, ring) << ',' << row.server.median << ',' << row.client.median << ','
                << row.cpu.median << ',' << row.sender_rss << ',' << row.receiver_rss << '\n';
        }
    }
    OneByte b = one_byte(results);
    out << "# one-byte whole run median s," << b.whole.median << ",two bare process starts median s,"
        << b.starts.median << '\n';
}

}  // namespace bench
