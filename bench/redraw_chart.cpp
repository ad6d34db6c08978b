// Draws a results directory's chart again from its figures, without a run:
// throughput.svg from throughput.csv, in each directory given.
//
//   redraw_chart RESULTS...
#include "chart.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s RESULTS...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string dir = argv[i];
        bench::ChartData chart;
        std::string error;
        if (!bench::read_chart_csv(dir + "/throughput.csv", &chart, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        if (!bench::write_svg(chart, dir + "/throughput.svg", &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        std::printf("wrote %s/throughput.svg\n", dir.c_str());
    }
    return 0;
}
