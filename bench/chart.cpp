/*
 * Turns a run's CSV of medians into an SVG line chart in two steps that share only a ChartData.
 * read_chart_csv gathers rows as cells while it learns which sizes and contenders exist, then lays
 * them out as tables with NaN in the gaps. write_svg scales those tables to logarithmic axes,
 * builds the document in memory and hands it to replace_file. Contender 0, the first one the rows
 * name, is treated as ours throughout. The reader must have succeeded first, since the drawing
 * takes the first and last size without asking whether there are any.
 */
#include "chart.h"

#include "result_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bench {
namespace {

constexpr double kMiB = 1048576.0;

// True only when strtod consumed the whole text, so "12x" fails. Empty text needs its own test,
// because there the end is '\0' as well. strtod also accepts "inf" and "nan", which lets a server
// figure of inf through.
bool to_number(const std::string& text, double* value)
{
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0';
}

// "# seed,N,cores,C,cold,0": the cores and the cold flag, where the run
// wrote them (the earliest runs wrote the seed alone).
void read_run_line(const std::string& line, ChartData* data)
{
    // Without the '#', the fields pair up as name and value: " seed" N, "cores" C, "cold" 0. A
    // last name without a value is passed over.
    std::vector<std::string> fields = csv_fields(line.substr(1));
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
        if (fields[i] == "cores") data->cores = std::atoi(fields[i + 1].c_str());
        if (fields[i] == "cold") data->cold = fields[i + 1] == "1";
    }
}

// Indices follow first appearance, and items are only appended, so an index handed out earlier
// stays right while the list grows.
template <typename T>
std::size_t index_adding(std::vector<T>* items, const T& item)
{
    auto found = std::find(items->begin(), items->end(), item);
    if (found != items->end()) return static_cast<std::size_t>(found - items->begin());
    items->push_back(item);
    return items->size() - 1;
}

// A decade's label in MiB/s: 0.01, 0.1, 1, 10, ... 10000.
std::string decade_label(int exponent)
{
    char text[32];
    // A negative exponent is also the number of decimals needed: -2 prints 0.01 with two, 3 prints
    // 1000 with none.
    std::snprintf(text, sizeof(text), "%.*f", exponent < 0 ? -exponent : 0, std::pow(10.0, exponent));
    return text;
}

// The length of the UTF-8 sequence at `at` that XML allows as a character
// (tab, line ends and the printable ones); 0 for a byte that starts none.
std::size_t xml_character_at(const std::string& text, std::size_t at)
{
    // Through unsigned char, as a plain char may be signed and bytes from 0x80 up would then
    // compare as negative.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r' ? 1 : 0;
    // Continuation bytes (0x80 to 0xbf) start nothing, and 0xc0 and 0xc1 could only start overlong
    // forms, hence the bound 0xc2.
    const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
    if (length == 0 || lead > 0xf4 || at + length > text.size()) return 0;
    // Keeps the lead byte's payload: 5 bits for length 2, 4 for 3, 3 for 4. For E2 82 AC the code
    // grows from 0x2 to 0x82 to 0x20ac.
    unsigned long code = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
        code = code << 6 | (byte(at + i) & 0x3f);
    }
    // Overlong forms, surrogates, past U+10FFFF, and the two non-characters XML refuses.
    const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
    // The table is indexed by length: E0 80 AF decodes to 0x2f, below the 0x800 that three bytes
    // must reach, and is refused.
    if (code < least[length] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff || code == 0xfffe ||
        code == 0xffff)
        return 0;
    return length;
}

}  // namespace

// An empty field between commas is kept, but one after a trailing comma is not: "a,,b" gives three
// fields, "a,b," two.
std::vector<std::string> csv_fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) fields.push_back(field);
    return fields;
}


std::string xml_text(const std::string& text)
{
    std::string out;
    // A bad byte moves the loop on by one only, so the byte after a broken sequence is judged
    // afresh and valid text there survives.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = xml_character_at(text, at);
        if (length == 0) {
            out += '?';  // a byte no XML text may hold, even escaped
            ++at;
            continue;
        }
        // The lead byte of a longer sequence matches none of these cases, so such a sequence is
        // copied whole by the default.
        switch (text[at]) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out.append(text, at, length); break;
        }
        at += length;
    }
    return out;
}

std::string size_label(unsigned long long size)
{
    // Largest unit first, and only for exact multiples, so a label never rounds: 1048576 is "1
    // MiB", 1572864 is "1536 KiB" and 1536 is "1536 B".
    if (size >= (1ULL << 30) && size % (1ULL << 30) == 0) return std::to_string(size >> 30) + " GiB";
    if (size >= (1ULL << 20) && size % (1ULL << 20) == 0) return std::to_string(size >> 20) + " MiB";
    if (size >= (1ULL << 10) && size % (1ULL << 10) == 0) return std::to_string(size >> 10) + " KiB";
    return std::to_string(size) + " B";
}

bool read_chart_csv(const std::string& path, ChartData* data, std::string* error)
{
    // When the file cannot be opened, *data keeps what it held; a failure further on leaves it
    // reset and perhaps partly filled.
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    *data = ChartData{};
    // Filled as rows come; a size or contender missing from some rows stays NaN there.
    struct Cell {
        // Indices into data->sizes and data->contenders, kept because the tables' dimensions are
        // unknown until the last row is read.
        std::size_t size, contender;
        double wall, server;
    };
    std::vector<Cell> cells;
    std::string line;
    bool header_seen = false;
    // Found by name in the header, so that every layout a run has written reads.
    std::size_t wall_at = 0, server_at = 0;
    // Counts comments and blank lines too, so the number in an error is the line's number in the
    // file.
    for (int number = 1; std::getline(in, line); ++number) {
        // Must come before the skipping of '#' lines below, which would swallow the run's
        // settings.
        if (line.rfind("# seed", 0) == 0) {
            read_run_line(line, data);
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        if (!header_seen) {
            // The first two columns are fixed, as rows are read by fields[0] and fields[1]; the
            // medians may stand anywhere after them.
            if (line.rfind("size_bytes,contender,", 0) != 0) {
                *error = path + " is not a throughput.csv: its first row is no header";
                return false;
            }
            std::vector<std::string> names = csv_fields(line);
            // A missing name gives names.size(), which is tested before any row uses it.
            auto column = [&](const char* name) {
                return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
            };
            wall_at = column("wall_median_bytes_per_s");
            server_at = column("server_median_bytes_per_s");
            if (wall_at == names.size() || server_at == names.size()) {
                *error = path + " is not a throughput.csv: its header names no median";
                return false;
            }
            header_seen = true;
            continue;
        }
        std::vector<std::string> fields = csv_fields(line);
        double size = 0, wall = 0, server = 0;
        // The length test comes first, as the indexing after it relies on it. Both medians lie
        // past the two fixed columns, so a row long enough for them has a size and a contender
        // too.
        if (fields.size() <= std::max(wall_at, server_at) || !to_number(fields[0], &size) || size < 1 ||
            !to_number(fields[wall_at], &wall) || !to_number(fields[server_at], &server)) {
            *error = path + ":" + std::to_string(number) + ": not a row of figures";
            return false;
        }
        cells.push_back({index_adding(&data->sizes, static_cast<unsigned long long>(size)),
                         index_adding(&data->contenders, fields[1]), wall, server});
    }
    if (cells.empty()) {
        *error = path + " has no figures";
        return false;
    }
    data->wall_median.assign(data->contenders.size(), std::vector<double>(data->sizes.size(), NAN));
    data->server_median.assign(data->sizes.size(), NAN);
    for (const Cell& c : cells) {
        // If a size and contender occur twice, the later row wins.
        data->wall_median[c.contender][c.size] = c.wall;
        // Other contenders' server column must still parse as a number, but it is not kept.
        if (c.contender == 0) data->server_median[c.size] = c.server;
    }
    return true;
}

bool write_svg(const ChartData& data, const std::string& path, std::string* error)
{
    // The plot spans x 80 to 650 and y 40 to 440; the wide right margin holds the legend.
    const double width = 860, height = 500, left = 80, right = 210, top = 40, bottom = 60;
    const char* colors[] = {"#d62728", "#1f77b4", "#8c564b", "#2ca02c", "#9467bd", "#ff7f0e"};
    struct Line {
        std::string label;
        const char* color;
        bool dashed;
        std::vector<double> values;  // MiB/s per size; what is not finite and positive is not drawn
    };
    // Every contender by the wall clock; ours also by the server's own figure, dashed.
    std::vector<Line> lines;
    for (std::size_t c = 0; c < data.contenders.size(); ++c) {
        bool ours = c == 0;
        // Both of our lines share one colour and differ by the dash; colours repeat from the
        // seventh contender on.
        Line l{ours ? data.contenders[c] + " (wall clock)" : data.contenders[c], colors[c % 6], false, {}};
        for (double v : data.wall_median[c]) l.values.push_back(v / kMiB);
        lines.push_back(l);
        if (ours) {
            Line own{data.contenders[c] + " (server's figure)", colors[c % 6], true, {}};
            for (double v : data.server_median) own.values.push_back(v / kMiB);
            lines.push_back(own);
        }
    }
    // A logarithm needs a positive, finite figure. This one test guards both the axis range and
    // the points, so NaN gaps and inf leave no mark.
    auto drawn = [](double v) { return std::isfinite(v) && v > 0; };
    double least = INFINITY, most = 0;
    for (const Line& l : lines)
        for (double v : l.values)
            if (drawn(v)) {
                least = std::min(least, v);
                most = std::max(most, v);
            }
    // With nothing to draw, the axis still gets a range, from 1 to 10.
    if (most <= 0) least = most = 1;
    // Whole decades from just below the least figure to just above the most.
    const int low_decade = static_cast<int>(std::floor(std::log10(least)));
    // At least one decade, or y_of would divide by zero when all figures equal a power of ten.
    // Figures from 0.3 to 2500 give decades -1 to 4.
    const int high_decade = std::max(low_decade + 1, static_cast<int>(std::ceil(std::log10(most))));
    double lo = std::log2(static_cast<double>(data.sizes.front()));
    double hi = std::log2(static_cast<double>(data.sizes.back()));
    // A single size would make the span zero; this puts it at the left edge.
    if (hi <= lo) hi = lo + 1;
    // With sizes from 1 KiB to 1 GiB, lo is 10 and hi 30, so 1 MiB lands at 80 + 10/20 * 570 =
    // 365.
    auto x_of = [&](unsigned long long size) {
        return left + (std::log2(static_cast<double>(size)) - lo) / (hi - lo) * (width - left - right);
    };
    // SVG's y grows downwards, so it is subtracted from the bottom: with decades -1 to 4, a figure
    // of 1 lies at 440 - 1/5 * 400 = 360.
    auto y_of = [&](double v) {
        return height - bottom - (std::log10(v) - low_decade) / (high_decade - low_decade) * (height - top - bottom);
    };

    std::ostringstream out;
    out << "<svg xmlns='http://www.w3.org/2000/svg' width='" << width << "' height='" << height
        << "' font-family='sans-serif' font-size='12'>\n<rect width='100%' height='100%' fill='white'/>\n";
    out << "<text x='" << left << "' y='24' font-size='15'>Median throughput of whole commands against file size ("
        << data.cores << (data.cores == 1 ? " core" : " cores") << (data.cold ? ", files not in the page cache" : "")
        << ")</text>\n";
    // A labelled line at each decade, fainter ones at its 2 and 5.
    for (int d = low_decade; d <= high_decade; ++d) {
        double v = std::pow(10.0, d);
        out << "<text x='" << left - 8 << "' y='" << y_of(v) + 4 << "' text-anchor='end'>" << decade_label(d)
            << "</text><line x1='" << left << "' y1='" << y_of(v) << "' x2='" << width - right << "' y2='" << y_of(v)
            << "' stroke='#ccc'/>\n";
        // Not at the top decade, whose 2 and 5 would lie above the plot.
        for (double factor : {2.0, 5.0})
            if (d < high_decade)
                out << "<line x1='" << left << "' y1='" << y_of(v * factor) << "' x2='" << width - right << "' y2='"
                    << y_of(v * factor) << "' stroke='#eee'/>\n";
    }
    for (unsigned long long size : data.sizes)
        out << "<text x='" << x_of(size) << "' y='" << height - bottom + 18 << "' text-anchor='middle'>"
            << xml_text(size_label(size)) << "</text><line x1='" << x_of(size) << "' y1='" << top << "' x2='" << x_of(size)
            << "' y2='" << height - bottom << "' stroke='#eee'/>\n";
    out << "<line x1='" << left << "' y1='" << height - bottom << "' x2='" << width - right << "' y2='"
        << height - bottom << "' stroke='black'/>\n<line x1='" << left << "' y1='" << top << "' x2='" << left
        << "' y2='" << height - bottom << "' stroke='black'/>\n";
    out << "<text x='" << (left + width - right) / 2 << "' y='" << height - 16
        << "' text-anchor='middle'>file size (log scale)</text>\n";
    // After the rotation, x = -240 and y = 20 land at 20 across and 240 down, the middle of the
    // plot's height.
    out << "<text transform='rotate(-90)' x='" << -(top + height - bottom) / 2 << "' y='20' text-anchor='middle'>"
        << "MiB/s (log scale)</text>\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        // Opens with the quote that closes the stroke attribute and leaves its own value open, as
        // the text written after it begins with a quote.
        const char* dash = l.dashed ? "' stroke-dasharray='6,4" : "";
        out << "<polyline fill='none' stroke-width='2' stroke='" << l.color << dash << "' points='";
        // Undrawable points are left out, so the line runs straight between their neighbours.
        for (std::size_t k = 0; k < data.sizes.size(); ++k)
            if (drawn(l.values[k])) out << x_of(data.sizes[k]) << ',' << y_of(l.values[k]) << ' ';
        out << "'/>\n";
        // The dots show each measured size, and keep a contender with a single figure visible,
        // where a polyline has no segment to draw.
        for (std::size_t k = 0; k < data.sizes.size(); ++k)
            if (drawn(l.values[k]) && !l.dashed)
                out << "<circle cx='" << x_of(data.sizes[k]) << "' cy='" << y_of(l.values[k]) << "' r='3' fill='"
                    << l.color << "'/>\n";
        double ly = top + 20 + 20 * static_cast<double>(i);
        out << "<line x1='" << width - right + 15 << "' y1='" << ly << "' x2='" << width - right + 40 << "' y2='" << ly
            << "' stroke-width='2' stroke='" << l.color << dash << "'/><text x='" << width - right + 46 << "' y='"
            << ly + 4 << "'>" << xml_text(l.label) << "</text>\n";
    }
    // Below the last legend row, so it moves down as contenders are added.
    double note_y = top + 30 + 20 * static_cast<double>(lines.size());
    out << "<text x='" << width - right + 15 << "' y='" << note_y
        << "' font-size='10'>server's figure: inf under one</text>\n<text x='" << width - right + 15 << "' y='"
        << note_y + 14 << "' font-size='10'>clock tick, not drawn there</text>\n</svg>\n";
    return replace_file(path, out.str(), error);
}

}  // namespace bench
