// The figures of several default runs on one placement side by side: for
// each size, ours over the bare ring, over reading the file alone and over
// pv | dd, each run's median with its interquartile range, and the spread
// across the runs (the lowest and highest of their medians). With --check,
// how many of another run's medians land inside that spread. With
// --leave-one-out, the same count for each run against the spread of the
// others: what a further run made alike lands inside, to set the check
// beside. A run alike lands outside the range of n others with odds
// 2/(n+1), so the count says little until there are many runs.
//
//   across_runs RESULTS_DIR... [--check RESULTS_DIR] [--leave-one-out]
#include "chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::vector<std::string> kAgainst = {"bare ring", "read alone", "pv | dd"};

struct Ratio {
    double median = NAN, q1 = NAN, q3 = NAN;
};

// Row label ("1 KiB", "1 byte, back to back") and contender to ours' ratio.
using Run = std::map<std::pair<std::string, std::string>, Ratio>;

// The rows in the order of the file, so the table follows the run's.
bool read_run(const std::string& dir, Run* run, std::vector<std::string>* rows)
{
    std::ifstream in(dir + "/throughput.csv");
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f = bench::csv_fields(line);
        std::string row;
        Ratio r;
        if (line.rfind("# back to back,", 0) == 0 || line.rfind("# after ", 0) == 0) {
            if (f.size() < 10) continue;
            row = line.rfind("# back", 0) == 0 ? "1 byte, back to back (time)" : "1 byte, after idle (time)";
            r = {std::strtod(f[7].c_str(), nullptr), std::strtod(f[8].c_str(), nullptr), std::strtod(f[9].c_str(), nullptr)};
        } else if (!line.empty() && line[0] != '#' && line.rfind("size_bytes", 0) != 0) {
            if (f.size() < 10) continue;
            row = bench::size_label(std::strtoull(f[0].c_str(), nullptr, 10));
            r = {std::strtod(f[7].c_str(), nullptr), std::strtod(f[8].c_str(), nullptr), std::strtod(f[9].c_str(), nullptr)};
        } else {
            continue;
        }
        (*run)[{row, f[1]}] = r;
        bool seen = false;
        for (const std::string& known : *rows) seen = seen || known == row;
        if (!seen) rows->push_back(row);
    }
    return true;
}

// A name as a Markdown table's cell shows it: its bars escaped.
std::string cell_text(const std::string& name)
{
    std::string text;
    for (char c : name) text += c == '|' ? std::string("\\|") : std::string(1, c);
    return text;
}

std::string with_range(const Ratio& r)
{
    if (std::isnan(r.median)) return "-";
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f (%.2f-%.2f)", r.median, r.q1, r.q3);
    return text;
}

using Spread = std::map<std::pair<std::string, std::string>, std::pair<double, double>>;

// The lowest and highest median of each cell over the runs, leaving out
// the run at index `left_out` (none when it is past the end).
Spread spread_of(const std::vector<Run>& runs, const std::vector<std::string>& rows, std::size_t left_out)
{
    Spread spread;
    for (const std::string& row : rows) {
        for (const std::string& c : kAgainst) {
            double low = INFINITY, high = -INFINITY;
            for (std::size_t i = 0; i < runs.size(); ++i) {
                if (i == left_out) continue;
                auto at = runs[i].find({row, c});
                if (at == runs[i].end() || std::isnan(at->second.median)) continue;
                low = std::fmin(low, at->second.median);
                high = std::fmax(high, at->second.median);
            }
            spread[{row, c}] = {low, high};
        }
    }
    return spread;
}

struct Count {
    int inside = 0, cells = 0;
};

// A cell counts as inside within 0.005, as the tables print two places.
Count count_inside(const Run& run, const Spread& spread, const std::vector<std::string>& rows, bool print)
{
    Count count;
    for (const std::string& row : rows) {
        for (const std::string& c : kAgainst) {
            auto at = run.find({row, c});
            auto limits = spread.find({row, c});
            if (at == run.end() || std::isnan(at->second.median) || limits == spread.end()) continue;
            const auto [low, high] = limits->second;
            if (low > high) continue;
            const double m = at->second.median;
            const bool in = m >= low - 0.005 && m <= high + 0.005;
            ++count.cells;
            count.inside += in ? 1 : 0;
            if (print)
                std::printf("  %s, ours / %s: %.2f %s %.2f-%.2f\n", row.c_str(), c.c_str(), m,
                            in ? "inside" : "outside", low, high);
        }
    }
    return count;
}

double median_of(std::vector<double> values)
{
    std::vector<double> known;
    for (double v : values)
        if (!std::isnan(v)) known.push_back(v);
    if (known.empty()) return NAN;
    std::sort(known.begin(), known.end());
    const std::size_t n = known.size();
    return n % 2 ? known[n / 2] : (known[n / 2 - 1] + known[n / 2]) / 2;
}

// More runs than fit a cell side by side: the median of their medians,
// with the median of their quartiles.
std::string typical_of(const std::vector<Run>& runs, const std::string& row, const std::string& c)
{
    std::vector<double> m, q1, q3;
    for (const Run& run : runs) {
        auto at = run.find({row, c});
        if (at == run.end()) continue;
        m.push_back(at->second.median);
        q1.push_back(at->second.q1);
        q3.push_back(at->second.q3);
    }
    return with_range({median_of(m), median_of(q1), median_of(q3)});
}

constexpr std::size_t kRunsSideBySide = 4;

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> dirs;
    std::string check;
    bool leave_one_out = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--check" && i + 1 < argc) check = argv[++i];
        else if (arg == "--leave-one-out") leave_one_out = true;
        else dirs.push_back(arg);
    }
    if (dirs.empty()) {
        std::fprintf(stderr, "usage: %s RESULTS_DIR... [--check RESULTS_DIR] [--leave-one-out]\n", argv[0]);
        return 2;
    }
    std::vector<Run> runs(dirs.size());
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        if (!read_run(dirs[i], &runs[i], &rows)) {
            std::fprintf(stderr, "cannot read %s/throughput.csv\n", dirs[i].c_str());
            return 1;
        }
    }
    const bool side_by_side = runs.size() <= kRunsSideBySide;
    const char* each_title = side_by_side ? "each run" : "median run";
    std::printf("| size |");
    for (const std::string& c : kAgainst)
        std::printf(" ours / %s, %s | across %zu runs |", cell_text(c).c_str(), each_title, runs.size());
    std::printf("\n|---|");
    for (std::size_t c = 0; c < kAgainst.size(); ++c) std::printf("---|---|");
    std::printf("\n");
    const Spread spread = spread_of(runs, rows, runs.size());
    for (const std::string& row : rows) {
        std::printf("| %s |", row.c_str());
        for (const std::string& c : kAgainst) {
            std::string each;
            if (side_by_side) {
                for (const Run& run : runs) {
                    auto at = run.find({row, c});
                    each += (each.empty() ? "" : "; ") + with_range(at == run.end() ? Ratio{} : at->second);
                }
            } else {
                each = typical_of(runs, row, c);
            }
            const auto [low, high] = spread.at({row, c});
            char across[48] = "-";
            if (low <= high) std::snprintf(across, sizeof(across), "%.2f-%.2f", low, high);
            std::printf(" %s | %s |", each.c_str(), across);
        }
        std::printf("\n");
    }
    if (leave_one_out && runs.size() > 1) {
        Count all;
        std::printf("\nEach run against the spread of the other %zu:\n", runs.size() - 1);
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const Count one = count_inside(runs[i], spread_of(runs, rows, i), rows, false);
            std::printf("  %s: %d of %d cells inside\n", dirs[i].c_str(), one.inside, one.cells);
            all.inside += one.inside;
            all.cells += one.cells;
        }
        std::printf("%d of %d cells inside in all (a run alike, by rank alone: %zu in %zu)\n", all.inside,
                    all.cells, runs.size() - 2, runs.size());
    }
    if (check.empty()) return 0;
    Run other;
    std::vector<std::string> other_rows;
    if (!read_run(check, &other, &other_rows)) {
        std::fprintf(stderr, "cannot read %s/throughput.csv\n", check.c_str());
        return 1;
    }
    std::printf("\n%s against that spread:\n", check.c_str());
    const Count count = count_inside(other, spread, rows, true);
    std::printf("%d of %d cells inside the spread across the runs\n", count.inside, count.cells);
    return 0;
}
