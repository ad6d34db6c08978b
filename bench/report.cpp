#include "report.h"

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

// Infinite figures (a transfer quicker than the clock's tick) sort last.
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
    Summary throughput, client, wall, cpu;
    long sender_rss = 0, receiver_rss = 0;
};

Row make_row(const SizeResults& size, std::size_t contender)
{
    const std::vector<Sample>& samples = size.samples[contender];
    Row row;
    row.throughput = summarize(samples, [](const Sample& s) { return s.bytes_per_second; });
    row.client = summarize(samples, [](const Sample& s) { return s.client_bytes_per_second; });
    row.wall = summarize(samples, [&](const Sample& s) { return static_cast<double>(size.size) / s.wall_seconds; });
    row.cpu = summarize(samples, [](const Sample& s) { return s.cpu_seconds; });
    for (const Sample& s : samples) {
        row.sender_rss = std::max(row.sender_rss, s.sender_rss_kb);
        row.receiver_rss = std::max(row.receiver_rss, s.receiver_rss_kb);
    }
    return row;
}

std::string size_label(unsigned long long size)
{
    if (size >= (1ULL << 30) && size % (1ULL << 30) == 0) return std::to_string(size >> 30) + " GiB";
    if (size >= (1ULL << 20) && size % (1ULL << 20) == 0) return std::to_string(size >> 20) + " MiB";
    if (size >= (1ULL << 10) && size % (1ULL << 10) == 0) return std::to_string(size >> 10) + " KiB";
    return std::to_string(size) + " B";
}

std::string mib(double bytes_per_second)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.0f", bytes_per_second / kMiB);
    return text;
}

}  // namespace

SizeResults& Results::add_size(unsigned long long size)
{
    sizes.push_back({size, std::vector<std::vector<Sample>>(contenders.size())});
    return sizes.back();
}

// Where a baseline stands in the results, by its name; -1 when it was not run.
int index_of(const Results& results, const std::string& name)
{
    for (std::size_t c = 0; c < results.contenders.size(); ++c)
        if (results.contenders[c] == name) return static_cast<int>(c);
    return -1;
}

double ratio(const SizeResults& size, std::size_t contender, int baseline)
{
    if (baseline < 0) return NAN;
    return make_row(size, contender).throughput.median / make_row(size, static_cast<std::size_t>(baseline)).throughput.median;
}

std::string format_table(const Results& results)
{
    const int pv = index_of(results, kPvDd);
    const int ceiling = index_of(results, kBareRing);
    std::ostringstream out;
    out << "Throughput in MiB/s over " << results.rounds << " interleaved rounds, " << results.cores << " cores"
        << (results.pinned ? ", pinned" : "") << ". Ours: the server's own report line, with the client's figure"
        << " and the wall clock of the whole run (both programs started and ended) beside it; baselines: wall"
        << " clock. 'x' columns divide the median by the raw loop's, pv | dd's and the bare ring's (the ceiling);"
        << " 'wall x raw' divides ours by wall clock.\n\n";
    char line[320];
    std::snprintf(line, sizeof(line), "%-8s %-9s %8s %8s %8s %6s %6s %6s %8s %8s %6s %9s %12s\n", "size", "what",
                  "median", "min", "max", "x raw", "x pv", "x ceil", "client", "wall", "wall x", "CPU s/GiB",
                  "RSS KiB s/r");
    out << line;
    for (const SizeResults& size : results.sizes) {
        Row raw = make_row(size, 1);
        for (std::size_t c = 0; c < results.contenders.size(); ++c) {
            Row row = make_row(size, c);
            bool ours = c == 0;
            // Below this the CPU times are a few clock ticks and say nothing per GiB.
            bool cpu_meaningful = size.size >= (16ULL << 20);
            char cpu[16] = "-";
            if (cpu_meaningful) std::snprintf(cpu, sizeof(cpu), "%.2f", row.cpu.median / (static_cast<double>(size.size) / kGiB));
            std::snprintf(line, sizeof(line), "%-8s %-9s %8s %8s %8s %6.2f %6.2f %6.2f %8s %8s %6.2f %9s %6ld/%ld\n",
                          size_label(size.size).c_str(), results.contenders[c].c_str(),
                          mib(row.throughput.median).c_str(), mib(row.throughput.min).c_str(),
                          mib(row.throughput.max).c_str(), row.throughput.median / raw.throughput.median,
                          ratio(size, c, pv), ratio(size, c, ceiling), ours ? mib(row.client.median).c_str() : "-",
                          mib(row.wall.median).c_str(), row.wall.median / raw.wall.median, cpu, row.sender_rss,
                          row.receiver_rss);
            out << line;
        }
    }
    Summary whole = summarize(results.whole_run_seconds);
    Summary starts = summarize(results.two_starts_seconds);
    std::snprintf(line, sizeof(line),
                  "\nOne-byte file, whole run: median %.2f ms; two bare process starts: median %.2f ms; ratio %.2f\n",
                  whole.median * 1000, starts.median * 1000, whole.median / starts.median);
    out << line;
    return out.str();
}

void write_csv(const Results& results, const std::string& path)
{
    std::ofstream out(path);
    out << "size_bytes,contender,median_bytes_per_s,min_bytes_per_s,max_bytes_per_s,ratio_to_raw,"
           "client_median_bytes_per_s,wall_median_bytes_per_s,wall_ratio_to_raw,cpu_s_per_gib,sender_rss_kb,"
           "receiver_rss_kb\n";
    for (const SizeResults& size : results.sizes) {
        Row raw = make_row(size, 1);
        for (std::size_t c = 0; c < results.contenders.size(); ++c) {
            Row row = make_row(size, c);
            out << size.size << ',' << results.contenders[c] << ',' << row.throughput.median << ','
                << row.throughput.min << ',' << row.throughput.max << ','
                << row.throughput.median / raw.throughput.median << ',' << row.client.median << ','
                << row.wall.median << ',' << row.wall.median / raw.wall.median << ',' << row.cpu.median / (static_cast<double>(size.size) / kGiB) << ','
                << row.sender_rss << ',' << row.receiver_rss << '\n';
        }
    }
    Summary whole = summarize(results.whole_run_seconds);
    Summary starts = summarize(results.two_starts_seconds);
    out << "# one-byte whole run median s," << whole.median << ",two bare process starts median s," << starts.median
        << '\n';
}

namespace {

// A step of 1, 2 or 5 times a power of ten that cuts [0, peak] into at most `most` parts.
double round_step(double peak, int most)
{
    double step = std::pow(10.0, std::floor(std::log10(peak / most)));
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (peak / (step * factor) <= most) return step * factor;
    return step * 10;
}

}  // namespace

void write_svg(const Results& results, const std::string& path)
{
    const double width = 860, height = 500, left = 80, right = 210, top = 40, bottom = 60;
    const char* colors[] = {"#d62728", "#1f77b4", "#8c564b", "#2ca02c", "#9467bd", "#ff7f0e"};
    // Ours is drawn twice: by the server's figure where it is finite, and by
    // the wall clock of the whole run everywhere.
    auto ours_wall = [](const SizeResults& size) { return make_row(size, 0).wall.median / kMiB; };
    double peak = 0;
    for (const SizeResults& size : results.sizes) {
        for (std::size_t c = 0; c < results.contenders.size(); ++c) {
            double m = make_row(size, c).throughput.median / kMiB;
            if (std::isfinite(m)) peak = std::max(peak, m);
        }
        if (std::isfinite(ours_wall(size))) peak = std::max(peak, ours_wall(size));
    }
    if (peak <= 0) peak = 1;
    const double step = round_step(peak, 8);
    const double axis_top = std::ceil(peak / step) * step;
    double lo = std::log2(static_cast<double>(results.sizes.front().size));
    double hi = std::log2(static_cast<double>(results.sizes.back().size));
    if (hi <= lo) hi = lo + 1;
    auto x_of = [&](unsigned long long size) {
        return left + (std::log2(static_cast<double>(size)) - lo) / (hi - lo) * (width - left - right);
    };
    auto y_of = [&](double v) { return height - bottom - v / axis_top * (height - top - bottom); };

    std::ofstream out(path);
    out << "<svg xmlns='http://www.w3.org/2000/svg' width='" << width << "' height='" << height
        << "' font-family='sans-serif' font-size='12'>\n<rect width='100%' height='100%' fill='white'/>\n";
    out << "<text x='" << left << "' y='24' font-size='15'>Median throughput against file size (" << results.cores
        << " cores" << (results.pinned ? ", pinned" : "") << ")</text>\n";
    out << "<line x1='" << left << "' y1='" << height - bottom << "' x2='" << width - right << "' y2='"
        << height - bottom << "' stroke='black'/>\n<line x1='" << left << "' y1='" << top << "' x2='" << left
        << "' y2='" << height - bottom << "' stroke='black'/>\n";
    for (double v = 0; v <= axis_top + step / 2; v += step) {
        out << "<text x='" << left - 8 << "' y='" << y_of(v) + 4 << "' text-anchor='end'>" << mib(v * kMiB)
            << "</text><line x1='" << left << "' y1='" << y_of(v) << "' x2='" << width - right << "' y2='" << y_of(v)
            << "' stroke='#ddd'/>\n";
    }
    for (const SizeResults& size : results.sizes)
        out << "<text x='" << x_of(size.size) << "' y='" << height - bottom + 18 << "' text-anchor='middle'>"
            << size_label(size.size) << "</text>\n";
    out << "<text x='" << (left + width - right) / 2 << "' y='" << height - 16
        << "' text-anchor='middle'>file size (log scale)</text>\n";
    out << "<text transform='rotate(-90)' x='" << -(top + height - bottom) / 2 << "' y='20' text-anchor='middle'>"
        << "MiB/s</text>\n";

    struct Line {
        std::string label;
        const char* color;
        bool dashed;
        std::vector<double> values;
    };
    std::vector<Line> lines;
    for (std::size_t c = 0; c < results.contenders.size(); ++c) {
        Line l{c == 0 ? "ours (server's figure)" : results.contenders[c], colors[c % 6], false, {}};
        for (const SizeResults& size : results.sizes) l.values.push_back(make_row(size, c).throughput.median / kMiB);
        lines.push_back(l);
        if (c == 0) {
            Line wall{"ours (wall clock)", colors[0], true, {}};
            for (const SizeResults& size : results.sizes) wall.values.push_back(ours_wall(size));
            lines.push_back(wall);
        }
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        const char* dash = l.dashed ? "' stroke-dasharray='6,4" : "";
        out << "<polyline fill='none' stroke-width='2' stroke='" << l.color << dash << "' points='";
        for (std::size_t k = 0; k < results.sizes.size(); ++k)
            if (std::isfinite(l.values[k])) out << x_of(results.sizes[k].size) << ',' << y_of(l.values[k]) << ' ';
        out << "'/>\n";
        double ly = top + 20 + 20 * static_cast<double>(i);
        out << "<line x1='" << width - right + 15 << "' y1='" << ly << "' x2='" << width - right + 40 << "' y2='" << ly
            << "' stroke-width='2' stroke='" << l.color << dash << "'/><text x='" << width - right + 46 << "' y='"
            << ly + 4 << "'>" << l.label << "</text>\n";
    }
    double note_y = top + 30 + 20 * static_cast<double>(lines.size());
    out << "<text x='" << width - right + 15 << "' y='" << note_y
        << "' font-size='10'>server's figure: inf under one</text>\n<text x='" << width - right + 15 << "' y='"
        << note_y + 14 << "' font-size='10'>clock tick, not drawn there</text>\n</svg>\n";
}

}  // namespace bench
