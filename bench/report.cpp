/*
 * Reduces a benchmark's samples to medians, spreads and per-round ratios, and writes them as a
 * text table and as CSV. Both outputs take their per-size figures from the same two helpers, one
 * summarizing a contender's own runs and one pairing them with ours round by round, so they cannot
 * disagree. A contender is known by its index throughout: names, commands, samples and warm-ups
 * are parallel lists, and index 0 is ours. Figures stay in bytes per second and seconds until they
 * are formatted. NaN stands for a missing figure, shown as "-" in the table.
 */
#include "report.h"

#include "chart.h"
#include "paired.h"
#include "result_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace bench {
namespace {

constexpr double kMiB = 1048576.0;
constexpr double kGiB = 1073741824.0;

// Stays all NaN when no run gave a figure, which keeps "nothing measured" apart from a measured
// zero.
struct Summary {
    double median = NAN, min = NAN, max = NAN;
};

// Infinite figures (a transfer quicker than a program's clock tick) sort last.
Summary summarize(std::vector<double> values)
{
    // NaN has to go before the sort: it compares false with everything, which breaks the ordering
    // std::sort relies on.
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }), values.end());
    Summary s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    s.min = values.front();
    s.max = values.back();
    std::size_t n = values.size();
    // An even count takes the mean of the middle two: 1, 2, 3, 10 gives (2 + 3) / 2 = 2.5.
    s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return s;
}

// Drops failed runs before reading the field, so a run cut short cannot pass for a fast one. The
// round numbers are lost here, which is why ratios are taken from the samples themselves and not
// from these summaries.
template <typename Field>
Summary summarize(const std::vector<Sample>& samples, Field field)
{
    std::vector<double> values;
    for (const Sample& s : samples)
        if (s.ok) values.push_back(field(s));
    return summarize(values);
}

// Speeds are in bytes per second, cpu in seconds for a whole run, memory in KiB.
struct Row {
    Summary wall, server, client, cpu;
    long sender_rss = 0, receiver_rss = 0;
};

// The contender must be a valid index into size.samples; it is not checked.
Row make_row(const Results& results, const SizeResults& size, std::size_t contender)
{
    const std::vector<Sample>& samples = size.samples[contender];
    const double bytes = static_cast<double>(size.size);
    Row row;
    // Each run is turned into a speed before summarizing, so min is the slowest run and max the
    // quickest. 1 GiB in 0.5 s gives 2147483648 bytes per second, printed as 2048.
    row.wall = summarize(samples, [&](const Sample& s) { return bytes / s.wall_seconds; });
    row.server = summarize(samples, [](const Sample& s) { return s.server_bytes_per_second; });
    row.client = summarize(samples, [](const Sample& s) { return s.client_bytes_per_second; });
    row.cpu = summarize(samples, [](const Sample& s) { return s.cpu_seconds; });
    // Memory comes from the warm-up, not from the timed rounds. Without a warm-up entry both
    // figures stay 0, which prints as "-".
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
    // The first exact match wins. Callers must test for -1 before using the result as an unsigned
    // index.
    for (std::size_t c = 0; c < results.contenders.size(); ++c)
        if (results.contenders[c] == name) return static_cast<int>(c);
    return -1;
}

// Ours' speed over `contender`'s, per round, with its spread; NaN for ours.
Spread ours_over(const SizeResults& size, std::size_t contender)
{
    // Ours against itself would be 1 in every round; the empty spread prints as "-" instead.
    if (contender == 0) return spread_of({});
    return spread_of(speed_ratios_by_round(size.samples[0], size.samples[contender]));
}

// A ratio's median and interquartile range, as "1.23 (1.10-1.31)" or "-".
std::string with_spread(const Spread& s)
{
    if (std::isnan(s.median)) return "-";
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f (%.2f-%.2f)", s.median, s.q1, s.q3);
    return text;
}

// MiB/s with three significant figures below 100, whole numbers above.
std::string mib(double bytes_per_second)
{
    // The number of decimals is chosen before rounding, so 99.96 still takes one decimal and
    // prints as "100.0".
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

// Peak memory of the sending and the receiving program, "-" where none was read.
std::string rss(const Row& row)
{
    // One figure above zero is enough to print both, so a contender with only a sender reads like
    // "1234/0".
    if (row.sender_rss <= 0 && row.receiver_rss <= 0) return "-";
    return std::to_string(row.sender_rss) + "/" + std::to_string(row.receiver_rss);
}

}  // namespace

SizeResults& Results::add_size(unsigned long long size)
{
    // Makes one empty list of samples and one warm-up slot per contender, so contenders must be
    // filled in before the first size is added. Use the returned reference before adding another
    // size, since growing the list may move its elements.
    sizes.push_back({size, std::vector<std::vector<Sample>>(contenders.size()), std::vector<Sample>(contenders.size())});
    return sizes.back();
}

std::string format_table(const Results& results)
{
    std::ostringstream out;
    out << "Throughput in MiB/s by the wall clock of each whole command (ours: from the server's start until the"
        << " server and the client have both ended; another: from its first process's start until its last has"
        << " ended), " << results.cores << " cores, files "
        << (results.cold ? "dropped from the page cache before each run" : "in the page cache")
        << ". Each round runs every contender once, in an order shuffled with seed " << results.seed
        << " (--seed repeats it), after one warm-up. 'ours/this': ours' speed over this contender's in the same"
        << " round, the median of those per-round ratios and (in brackets) their interquartile range; a round"
        << " where either failed gives none. 'failed': runs that did not end well, counted in 'runs'. 'server'"
        << " and 'client' are ours' own report lines, medians, beside the wall clock, not divided. CPU: user and"
        << " system seconds of all of a command's processes per GiB. RSS: peak memory of the sending and the"
        << " receiving program.\n";
    if (results.cold) {
        char note[160];
        // most_cached is a fraction: 0.012 prints as 1.2 %.
        std::snprintf(note, sizeof(note), "After each drop at most %.1f %% of a file was still in the page cache.\n",
                      results.most_cached * 100);
        out << note;
    }
    out << '\n';
    // Shared by the headings and rows of both tables. snprintf cuts a line at 399 characters, its
    // newline included, so wider columns must stay within that.
    char line[400];
    // These widths must match those of the row format below, or the headings drift off their
    // columns. Most cells are passed as strings so that "-" and "inf" fit the same columns as
    // numbers.
    std::snprintf(line, sizeof(line), "%-8s %-12s %4s %6s %8s %8s %8s %-18s %8s %8s %9s %12s\n", "size", "what",
                  "runs", "failed", "median", "min", "max", "ours/this (IQR)", "server", "client", "CPU s/GiB",
                  "RSS KiB s/r");
    out << line;
    for (const SizeResults& size : results.sizes) {
        for (std::size_t c = 0; c < results.contenders.size(); ++c) {
            Row row = make_row(results, size, c);
            bool ours = c == 0;
            // Scales a run's CPU time to one GiB: 0.5 s for a 256 MiB file is 0.5 / 0.25 = 2.00.
            std::string cpu = cpu_meaningful(size.size)
                                  ? two_places(row.cpu.median / (static_cast<double>(size.size) / kGiB))
                                  : "-";
            std::snprintf(line, sizeof(line), "%-8s %-12s %4zu %6zu %8s %8s %8s %-18s %8s %8s %9s %12s\n",
                          size_label(size.size).c_str(), results.contenders[c].c_str(), size.samples[c].size(),
                          failed_runs(size.samples[c]), mib(row.wall.median).c_str(), mib(row.wall.min).c_str(),
                          mib(row.wall.max).c_str(), with_spread(ours_over(size, c)).c_str(),
                          ours ? mib(row.server.median).c_str() : "-", ours ? mib(row.client.median).c_str() : "-",
                          cpu.c_str(), rss(row).c_str());
            out << line;
        }
    }
    // What cannot move first (our shape at its plainest, and reading the file
    // with nothing else), then what a user would pick instead.
    out << '\n';
    // Each name is looked up because a contender may not have been run; its line is then left out.
    for (const std::string& name : {kBareRing, kReadAlone, kPvDd}) {
        const int c = index_of(results, name);
        if (c < 0) continue;
        out << "Ours / " << name << ", speed, median of the per-round ratios (interquartile range):";
        for (const SizeResults& size : results.sizes)
            out << ' ' << size_label(size.size) << ' ' << with_spread(ours_over(size, static_cast<std::size_t>(c)))
                << ';';
        out << '\n';
    }

    const OneByteResults& b = results.one_byte;
    // The one-byte runs have their own contender list, again with ours at index 0. An empty list
    // drops the whole section.
    if (!b.contenders.empty()) {
        out << "\nOne-byte file, whole runs in ms: back to back, and after " << b.idle_ms
            << " ms of idle before each run (as when a user starts one from a shell). 'ours/this': ours' time over"
            << " this contender's in the same round, median (interquartile range).\n\n";
        std::snprintf(line, sizeof(line), "%-13s %-16s %4s %6s %8s %-13s %-18s\n", "when", "what", "runs", "failed",
                      "median", "IQR", "ours/this (IQR)");
        out << line;
        for (int idle = 0; idle < 2; ++idle) {
            const std::vector<std::vector<Sample>>& runs = idle ? b.after_idle : b.back_to_back;
            for (std::size_t c = 0; c < b.contenders.size(); ++c) {
                std::vector<double> ms;
                for (const Sample& s : runs[c])
                    if (s.ok) ms.push_back(s.wall_seconds * 1000);
                Spread t = spread_of(ms);
                // This is a ratio of times, so below 1 means ours is quicker, the reverse of the
                // speed ratios above: 2 ms against 4 ms gives 0.50 here.
                Spread r = c == 0 ? spread_of({}) : spread_of(time_ratios_by_round(runs[0], runs[c]));
                char median[32] = "-", iqr[64] = "-";
                // With no good run the "-" set above stays in place.
                if (t.count > 0) {
                    std::snprintf(median, sizeof(median), "%.2f", t.median);
                    std::snprintf(iqr, sizeof(iqr), "%.2f-%.2f", t.q1, t.q3);
                }
                std::snprintf(line, sizeof(line), "%-13s %-16s %4zu %6zu %8s %-13s %-18s\n",
                              idle ? "after idle" : "back to back", b.contenders[c].c_str(), runs[c].size(),
                              failed_runs(runs[c]), median, iqr, with_spread(r).c_str());
                out << line;
            }
        }
    }

    out << "\nCommands:";
    // Names are taken by the commands' index, so contenders must be at least as long as commands.
    for (std::size_t c = 0; c < results.commands.size(); ++c)
        out << (c == 0 ? " " : "; ") << results.contenders[c] << ": " << results.commands[c];
    out << '\n';
    return out.str();
}

// Unlike the table, this keeps base units, gives CPU seconds at every size, and adds the extremes
// of the ratios. Numbers go out with the stream's default six significant digits, and a missing
// figure as NaN, not "-".
bool write_csv(const Results& results, const std::string& path, std::string* error)
{
    std::ostringstream out;
    out << "# seed," << results.seed << ",cores," << results.cores << ",cold," << (results.cold ? 1 : 0) << '\n';
    // The order of these names must match the order in which the loop below streams the values.
    out << "size_bytes,contender,runs,failed,wall_median_bytes_per_s,wall_min_bytes_per_s,wall_max_bytes_per_s,"
           "ours_over_this_median,ours_over_this_q1,ours_over_this_q3,ours_over_this_min,ours_over_this_max,"
           "server_median_bytes_per_s,client_median_bytes_per_s,cpu_median_s,sender_rss_kb,receiver_rss_kb\n";
    for (const SizeResults& size : results.sizes) {
        for (std::size_t c = 0; c < results.contenders.size(); ++c) {
            Row row = make_row(results, size, c);
            Spread r = ours_over(size, c);
            out << size.size << ',' << results.contenders[c] << ',' << size.samples[c].size() << ','
                << failed_runs(size.samples[c]) << ',' << row.wall.median << ',' << row.wall.min << ','
                << row.wall.max << ',' << r.median << ',' << r.q1 << ',' << r.q3 << ',' << r.min << ',' << r.max
                << ',' << row.server.median << ',' << row.client.median << ',' << row.cpu.median << ','
                << row.sender_rss << ',' << row.receiver_rss << '\n';
        }
    }
    const OneByteResults& b = results.one_byte;
    // These rows have ten columns against seventeen above, so they carry a leading "#" to stay
    // apart from the main table. This heading is written even when no one-byte runs follow.
    out << "# one-byte file, whole runs: when,contender,runs,failed,wall_median_s,wall_q1_s,wall_q3_s,"
           "ours_time_over_this_median,ours_time_over_this_q1,ours_time_over_this_q3\n";
    for (int idle = 0; idle < 2 && !b.contenders.empty(); ++idle) {
        const std::vector<std::vector<Sample>>& runs = idle ? b.after_idle : b.back_to_back;
        for (std::size_t c = 0; c < b.contenders.size(); ++c) {
            std::vector<double> seconds;
            for (const Sample& s : runs[c])
                if (s.ok) seconds.push_back(s.wall_seconds);
            // Seconds here, where the text table shows milliseconds.
            Spread t = spread_of(seconds);
            Spread r = c == 0 ? spread_of({}) : spread_of(time_ratios_by_round(runs[0], runs[c]));
            out << "# " << (idle ? "after " + std::to_string(b.idle_ms) + " ms idle" : std::string("back to back"))
                << ',' << b.contenders[c] << ',' << runs[c].size() << ',' << failed_runs(runs[c]) << ','
                << t.median << ',' << t.q1 << ',' << t.q3 << ',' << r.median << ',' << r.q1 << ',' << r.q3 << '\n';
        }
    }
    // The whole text is built before the file is touched; success and the error message are
    // replace_file's.
    return replace_file(path, out.str(), error);
}

}  // namespace bench
