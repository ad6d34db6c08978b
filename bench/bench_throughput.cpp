// Throughput of the server and client, end to end, against baselines moving
// the same file in 8 KiB blocks, each timed by the wall clock of its whole
// command, in rounds whose order is shuffled.
//
//   bench_throughput [--rounds N] [--sizes 1K,1M,1G] [--seed N] [--cold]
//                    [--dir SCRATCH] [--keep] [--out RESULTS]
#include "chart.h"
#include "contenders.h"
#include "process.h"
#include "report.h"
#include "scratch.h"

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct Options {
    int rounds = 0;  // 0: 15 up to 16 MiB, 5 above
    std::vector<unsigned long long> sizes = {1ULL << 10,  64ULL << 10,  1ULL << 20, 4ULL << 20,
                                             16ULL << 20, 256ULL << 20, 1ULL << 30};
    std::uint64_t seed = 0;
    bool seed_given = false;
    bool cold = false;
    bool keep = false;
    std::string dir = "/tmp/npipe-bench";
    std::string out = "bench-results";
};

int rounds_for(const Options& o, unsigned long long size)
{
    if (o.rounds > 0) return o.rounds;
    return size <= (16ULL << 20) ? 15 : 5;
}

bool parse_size(const std::string& text, unsigned long long* size)
{
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str()) return false;
    int shift = 0;
    switch (*end) {
    case 'K': case 'k': shift = 10; ++end; break;
    case 'M': case 'm': shift = 20; ++end; break;
    case 'G': case 'g': shift = 30; ++end; break;
    default: break;
    }
    *size = value << shift;
    return *end == '\0' && *size > 0;
}

bool parse_options(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--cold") {
            o->cold = true;
            continue;
        }
        if (arg == "--keep") {
            o->keep = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        std::string value = argv[++i];
        if (arg == "--rounds") {
            o->rounds = std::atoi(value.c_str());
            if (o->rounds <= 0) return false;
        } else if (arg == "--sizes") {
            o->sizes.clear();
            for (std::size_t start = 0; start <= value.size();) {
                std::size_t comma = value.find(',', start);
                if (comma == std::string::npos) comma = value.size();
                unsigned long long size = 0;
                if (!parse_size(value.substr(start, comma - start), &size)) return false;
                o->sizes.push_back(size);
                start = comma + 1;
            }
        } else if (arg == "--seed") {
            char* end = nullptr;
            o->seed = std::strtoull(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != '\0') return false;
            o->seed_given = true;
        } else if (arg == "--dir") {
            o->dir = value;
        } else if (arg == "--out") {
            o->out = value;
        } else {
            return false;
        }
    }
    return !o->sizes.empty();
}

std::string program_directory(const char* argv0)
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string self = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : argv0;
    return self.substr(0, self.rfind('/'));
}

// A Fisher-Yates shuffle of its own, so that a seed gives the same order
// whatever the standard library.
void shuffle(std::vector<std::size_t>* order, std::mt19937_64* random)
{
    for (std::size_t i = order->size(); i > 1; --i) std::swap((*order)[i - 1], (*order)[(*random)() % i]);
}

volatile sig_atomic_t interrupted = 0;

void on_interrupt(int) { interrupted = 1; }

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse_options(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: %s [--rounds N] [--sizes 1K,64K,1M,4M,16M,256M,1G] [--seed N] [--cold] [--dir SCRATCH] "
                     "[--keep] [--out RESULTS]\n",
                     argv[0]);
        return 2;
    }
    if (!options.seed_given) options.seed = std::random_device{}();
    bench::Scratch scratch(options.dir);
    if (options.keep) scratch.keep();
    if (options.cold && scratch.in_memory()) {
        std::fprintf(stderr, "%s keeps its files in memory, so none can leave the page cache: give --cold a --dir on a disk\n",
                     options.dir.c_str());
        return 2;
    }
    mkdir(options.out.c_str(), 0755);
    // A Ctrl-C ends the round it falls in, then the scratch files are removed.
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    bench::become_subreaper();
    bench::Setup setup{program_directory(argv[0]), scratch.dir()};
    std::mt19937_64 random(options.seed);
    std::fprintf(stderr, "seed %llu\n", static_cast<unsigned long long>(options.seed));

    using Runner = bench::Sample (*)(const bench::Setup&, const std::string&, unsigned long long);
    const std::vector<std::pair<std::string, Runner>> contenders = {{bench::kOurs, bench::run_ours},
                                                                    {bench::kRawLoop, bench::run_raw_loop},
                                                                    {bench::kBareRing, bench::run_bare_ring},
                                                                    {"socat", bench::run_socat},
                                                                    {bench::kPvDd, bench::run_pv_dd}};

    bench::Results results;
    results.seed = options.seed;
    results.cold = options.cold;
    for (const auto& contender : contenders) results.contenders.push_back(contender.first);
    auto before_run = [&](const std::string& file) {
        if (!options.cold) return;
        double cached = bench::drop_from_page_cache(file);
        results.most_cached = std::max(results.most_cached, cached < 0 ? 1.0 : cached);
    };
    std::vector<std::size_t> order(contenders.size());
    for (std::size_t c = 0; c < order.size(); ++c) order[c] = c;

    for (unsigned long long size : options.sizes) {
        std::string file = scratch.file_of_size(size);
        if (file.empty()) {
            std::fprintf(stderr, "cannot make a file of %llu bytes in %s\n", size, options.dir.c_str());
            return 1;
        }
        bench::SizeResults& row = results.add_size(size);
        // The warm-up is not timed, and is traced for each program's peak memory.
        for (std::size_t c = 0; c < contenders.size(); ++c) {
            before_run(file);
            bench::trace_memory(true);
            row.warm_up[c] = contenders[c].second(setup, file, size);
            bench::trace_memory(false);
        }
        const int rounds = rounds_for(options, size);
        for (int round = 1; round <= rounds && !interrupted; ++round) {
            shuffle(&order, &random);
            std::fprintf(stderr, "size %llu round %d/%d:", size, round, rounds);
            for (std::size_t c : order) {
                before_run(file);
                bench::Sample sample = contenders[c].second(setup, file, size);
                if (!sample.ok) std::fprintf(stderr, "\n%s failed: %s\n", contenders[c].first.c_str(), sample.error.c_str());
                std::fprintf(stderr, " %s %.0f", contenders[c].first.c_str(),
                             static_cast<double>(size) / sample.wall_seconds / 1048576.0);
                row.samples[c].push_back(sample);
            }
            std::fprintf(stderr, " MiB/s\n");
        }
        if (interrupted) break;
    }

    std::string one_byte = scratch.file_of_size(1);
    bench::run_ours(setup, one_byte, 1);
    bench::run_two_bare_starts(setup);
    for (int round = 0; round < rounds_for(options, 1) && !interrupted; ++round) {
        bool ours_first = random() % 2 == 0;
        for (int i = 0; i < 2; ++i) {
            if ((i == 0) == ours_first) {
                results.whole_runs.push_back(bench::run_ours(setup, one_byte, 1));
            } else {
                results.bare_starts.push_back(bench::run_two_bare_starts(setup));
            }
        }
    }
    if (interrupted) {
        std::fprintf(stderr, "interrupted\n");
        return 130;
    }

    // The CPUs this run may use: all of the machine's, or what taskset left it.
    cpu_set_t allowed;
    results.cores = sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                          : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    std::fputs(bench::format_table(results).c_str(), stdout);
    const std::string csv = options.out + "/throughput.csv";
    bench::write_csv(results, csv);
    // Drawn from the file just written, as redraw_chart draws a committed one.
    bench::ChartData chart;
    std::string error;
    if (!bench::read_chart_csv(csv, &chart, &error) || !bench::write_svg(chart, options.out + "/throughput.svg")) {
        std::fprintf(stderr, "the chart was not drawn: %s\n", error.empty() ? "cannot write it" : error.c_str());
        return 1;
    }
    std::printf("\nwrote %s/throughput.csv and %s/throughput.svg\n", options.out.c_str(), options.out.c_str());
    return 0;
}
