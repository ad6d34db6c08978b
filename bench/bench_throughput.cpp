// Throughput of the server and client, end to end, against other ways of
// moving the same file in 8 KiB blocks, each a program of its own timed by the
// wall clock of its whole command, in rounds whose order is shuffled; and a
// one-byte file's whole run, back to back and after an idle pause.
//
//   bench_throughput [--rounds N] [--sizes 1K,1M,1G] [--seed N] [--cold]
//                    [--contender NAME COMMAND]... [--dir SCRATCH] [--keep] [--out RESULTS]
#include "chart.h"
#include "command.h"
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
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Enough rounds that the median of the per-round ratios holds from one run to
// the next: pv | dd moves by up to two times from round to round, as the
// scheduler places pv and dd, and with 21 rounds its median at 16 MiB moved
// outside the other run's interquartile range. Rounds up to 16 MiB and of the
// one-byte file cost little, so those get more.
constexpr int kRounds = 21;
constexpr int kSmallFileRounds = 61;
constexpr unsigned long long kSmallFileBytes = 16ULL << 20;
constexpr int kOneByteRounds = 61;
// What a user's first run from a shell meets: the CPUs idle a moment before.
constexpr int kIdleMs = 20;

struct UserContender {
    std::string name;
    std::string command;
};

struct Options {
    int rounds = 0;  // 0: by the size, as rounds_for says
    std::vector<unsigned long long> sizes = {1ULL << 10,  64ULL << 10,  1ULL << 20, 4ULL << 20,
                                             16ULL << 20, 256ULL << 20, 1ULL << 30};
    std::uint64_t seed = 0;
    bool seed_given = false;
    bool cold = false;
    bool keep = false;
    std::string dir = "/tmp/npipe-bench";
    std::string out = "bench-results";
    std::vector<UserContender> contenders;
};

int rounds_for(const Options& o, unsigned long long size)
{
    if (o.rounds > 0) return o.rounds;
    if (size == 1) return kOneByteRounds;
    return size <= kSmallFileBytes ? kSmallFileRounds : kRounds;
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
        if (arg == "--contender") {
            if (i + 2 >= argc) return false;
            o->contenders.push_back({argv[i + 1], argv[i + 2]});
            i += 2;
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

void idle_for(int ms)
{
    timespec pause{0, ms * 1000L * 1000L};
    while (nanosleep(&pause, &pause) != 0 && !interrupted) {
    }
}

struct Contender {
    std::string name;
    std::string command;  // as the table's legend shows it
    std::function<bench::Sample(const std::string& file, unsigned long long size)> run;
};

// The contenders every run has, then the user's; empty with `*error` set
// when one cannot be run.
std::vector<Contender> make_contenders(const bench::Setup& setup, const Options& options, std::string* error)
{
    const std::string pv_dd_text = "pv -q {} | dd bs=8k of=/dev/null status=none";
    const bench::Command pv_dd = bench::parse_command(pv_dd_text, error);
    if (!error->empty()) {
        *error = "pv | dd cannot be run (needs pv): " + *error;
        return {};
    }
    if (access("/usr/bin/socat", X_OK) != 0) {
        *error = "needs socat (/usr/bin/socat)";
        return {};
    }
    std::vector<Contender> all = {
        {bench::kOurs, "server PIPE {} client",
         [&setup](const std::string& f, unsigned long long size) { return bench::run_ours(setup, f, size); }},
        {bench::kRawLoop, "raw_loop {}",
         [&setup](const std::string& f, unsigned long long) { return bench::run_own_program(setup, "raw_loop", f); }},
        {bench::kBareRing, "bare_ring {}",
         [&setup](const std::string& f, unsigned long long) { return bench::run_own_program(setup, "bare_ring", f); }},
        {bench::kReadAlone, "read_alone {}",
         [&setup](const std::string& f, unsigned long long) { return bench::run_own_program(setup, "read_alone", f); }},
        {"socat", "socat -u -b 8192 UNIX-LISTEN:SOCKET OPEN:/dev/null,wronly, then socat -u -b 8192 OPEN:{},rdonly UNIX-CONNECT:SOCKET",
         [&setup](const std::string& f, unsigned long long) { return bench::run_socat(setup, f); }},
        {bench::kPvDd, pv_dd_text,
         [pv_dd](const std::string& f, unsigned long long) { return bench::run_pipeline(pv_dd, f); }},
    };
    for (const UserContender& user : options.contenders) {
        for (const Contender& c : all) {
            if (c.name == user.name || user.name == bench::kBareStarts || user.name.empty()) {
                *error = "a contender's name must be new: " + user.name;
                return {};
            }
        }
        const bench::Command command = bench::parse_command(user.command, error);
        if (!error->empty()) return {};
        all.push_back({user.name, user.command,
                       [command](const std::string& f, unsigned long long) { return bench::run_pipeline(command, f); }});
    }
    return all;
}

// A line of progress for each round, in the order run.
void report_run(const Contender& c, const bench::Sample& sample, double bytes)
{
    if (sample.ok) {
        std::fprintf(stderr, " %s %.0f", c.name.c_str(), bytes / sample.wall_seconds / 1048576.0);
    } else {
        std::fprintf(stderr, " %s FAILED (%s)", c.name.c_str(), sample.error.c_str());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse_options(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: %s [--rounds N] [--sizes 1K,64K,1M,4M,16M,256M,1G] [--seed N] [--cold] "
                     "[--contender NAME COMMAND]... [--dir SCRATCH] [--keep] [--out RESULTS]\n"
                     "  COMMAND: words, and | between programs to connect, with {} where the file's path goes,\n"
                     "  e.g. --contender cat 'cat {}'\n",
                     argv[0]);
        return 2;
    }
    if (!options.seed_given) options.seed = std::random_device{}();
    const double began = bench::now_seconds();
    bench::Setup setup{program_directory(argv[0]), ""};
    std::string error;
    const std::vector<Contender> contenders = make_contenders(setup, options, &error);
    if (contenders.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    bench::Scratch scratch(options.dir);
    setup.work_dir = scratch.dir();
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
    std::mt19937_64 random(options.seed);
    std::fprintf(stderr, "seed %llu\n", static_cast<unsigned long long>(options.seed));

    bench::Results results;
    results.seed = options.seed;
    results.cold = options.cold;
    for (const Contender& c : contenders) {
        results.contenders.push_back(c.name);
        results.commands.push_back(c.command);
    }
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
            row.warm_up[c] = contenders[c].run(file, size);
            bench::trace_memory(false);
        }
        const int rounds = rounds_for(options, size);
        for (int round = 1; round <= rounds && !interrupted; ++round) {
            shuffle(&order, &random);
            std::fprintf(stderr, "size %llu round %d/%d:", size, round, rounds);
            for (std::size_t c : order) {
                before_run(file);
                bench::Sample sample = contenders[c].run(file, size);
                report_run(contenders[c], sample, static_cast<double>(size));
                row.samples[c].push_back(sample);
            }
            std::fprintf(stderr, " MiB/s\n");
        }
        if (interrupted) break;
    }

    // The one-byte file: every contender and two bare starts, whole runs, each
    // round in a shuffled order, first back to back, then each after a pause.
    std::vector<Contender> starters = contenders;
    starters.push_back({bench::kBareStarts, "bare_start spawn",
                        [&setup](const std::string&, unsigned long long) { return bench::run_two_bare_starts(setup); }});
    bench::OneByteResults& one = results.one_byte;
    one.idle_ms = kIdleMs;
    for (const Contender& c : starters) one.contenders.push_back(c.name);
    one.back_to_back.resize(starters.size());
    one.after_idle.resize(starters.size());
    const std::string one_byte = scratch.file_of_size(1);
    for (const Contender& c : starters) c.run(one_byte, 1);
    std::vector<std::size_t> one_order(starters.size());
    for (std::size_t c = 0; c < one_order.size(); ++c) one_order[c] = c;
    for (int idle = 0; idle < 2 && !interrupted; ++idle) {
        const int rounds = rounds_for(options, 1);
        for (int round = 1; round <= rounds && !interrupted; ++round) {
            shuffle(&one_order, &random);
            std::fprintf(stderr, "one byte%s round %d/%d:", idle ? " after idle" : "", round, rounds);
            for (std::size_t c : one_order) {
                if (idle) idle_for(kIdleMs);
                bench::Sample sample = starters[c].run(one_byte, 1);
                if (sample.ok) std::fprintf(stderr, " %s %.2f", starters[c].name.c_str(), sample.wall_seconds * 1000);
                else std::fprintf(stderr, " %s FAILED (%s)", starters[c].name.c_str(), sample.error.c_str());
                (idle ? one.after_idle : one.back_to_back)[c].push_back(sample);
            }
            std::fprintf(stderr, " ms\n");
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
    error.clear();
    if (!bench::read_chart_csv(csv, &chart, &error) || !bench::write_svg(chart, options.out + "/throughput.svg")) {
        std::fprintf(stderr, "the chart was not drawn: %s\n", error.empty() ? "cannot write it" : error.c_str());
        return 1;
    }
    std::printf("\nThe run took %.0f s. Wrote %s/throughput.csv and %s/throughput.svg\n", bench::now_seconds() - began,
                options.out.c_str(), options.out.c_str());
    return 0;
}
