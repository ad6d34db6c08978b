// The figures of several default runs on one placement side by side: for
// each size, ours over the bare ring, over reading the file alone and over
// pv | dd, each run's median with its interquartile range, and the spread
// across the runs (the lowest and highest of their medians). With --check,
// how many of another run's medians land inside that spread.
//
//   across_runs RESULTS_DIR... [--check RESULTS_DIR]
#include "chart.h"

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

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> dirs;
    std::string check;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--check" && i + 1 < argc) check = argv[++i];
        else dirs.push_back(arg);
    }
    if (dirs.empty()) {
        std::fprintf(stderr, "usage: %s RESULTS_DIR... [--check RESULTS_DIR]\n", argv[0]);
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
    std::printf("| size |");
    for (const std::string& c : kAgainst) std::printf(" ours / %s, each run | across runs |", cell_text(c).c_str());
    std::printf("\n|---|");
    for (std::size_t c = 0; c < kAgainst.size(); ++c) std::printf("---|---|");
    std::printf("\n");
    std::map<std::pair<std::string, std::string>, std::pair<double, double>> spread;
    for (const std::string& row : rows) {
        std::printf("| %s |", row.c_str());
        for (const std::string& c : kAgainst) {
            double low = INFINITY, high = -INFINITY;
            std::string each;
            for (const Run& run : runs) {
                auto at = run.find({row, c});
                Ratio r = at == run.end() ? Ratio{} : at->second;
                each += (each.empty() ? "" : "; ") + with_range(r);
                if (!std::isnan(r.median)) {
                    low = std::fmin(low, r.median);
                    high = std::fmax(high, r.median);
                }
            }
            spread[{row, c}] = {low, high};
            char across[48] = "-";
            if (low <= high) std::snprintf(across, sizeof(across), "%.2f-%.2f", low, high);
            std::printf(" %s | %s |", each.c_str(), across);
        }
        std::printf("\n");
    }
    if (check.empty()) return 0;
    Run other;
    std::vector<std::string> other_rows;
    if (!read_run(check, &other, &other_rows)) {
        std::fprintf(stderr, "cannot read %s/throughput.csv\n", check.c_str());
        return 1;
    }
    int inside = 0, cells = 0;
    std::printf("\n%s against that spread:\n", check.c_str());
    for (const std::string& row : rows) {
        for (const std::string& c : kAgainst) {
            auto at = other.find({row, c});
            const auto [low, high] = spread[{row, c}];
            if (at == other.end() || std::isnan(at->second.median) || low > high) continue;
            const double m = at->second.median;
            const bool in = m >= low - 0.005 && m <= high + 0.005;
            ++cells;
            inside += in ? 1 : 0;
            std::printf("  %s, ours / %s: %.2f %s %.2f-%.2f\n", row.c_str(), c.c_str(), m, in ? "inside" : "outside",
                        low, high);
        }
    }
    std::printf("%d of %d cells inside the spread across the runs\n", inside, cells);
    return 0;
}
