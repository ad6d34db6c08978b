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
#include "interruption.h"
#include "options.h"
#include "process.h"
#include "report.h"
#include "scratch.h"

#include <sched.h>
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

int rounds_for(const bench::Options& o, unsigned long long size)
{
    if (o.rounds > 0) return o.rounds;
    if (size == 1) return kOneByteRounds;
    return size <= kSmallFileBytes ? kSmallFileRounds : kRounds;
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

void idle_for(int ms)
{
    timespec pause{0, ms * 1000L * 1000L};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

struct Contender {
    std::string name;
    std::string command;  // as the table's legend shows it
    std::function<bench::Sample(const std::string& file, unsigned long long size)> run;
};

// The contenders every run has, then the user's; empty with `*error` set
// when one cannot be run.
std::vector<Contender> make_contenders(const bench::Setup& setup, const bench::Options& options, std::string* error)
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
    for (const bench::UserContender& user : options.contenders) {
        for (const Contender& c : all) {
            if (c.name == user.name || user.name == bench::kBareStarts || user.name.empty()) {
                *error = "a contender's name must be new: " + user.name;
                return {};
            }
        }
        // It is a field of the CSV file and a cell of the table.
        if (std::any_of(user.name.begin(), user.name.end(),
                        [](char c) { return c == ',' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
            *error = "a contender's name may hold no comma and no control character";
            return {};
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
    bench::Options options;
    std::string error;
    if (!bench::parse_options(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        std::fprintf(stderr, "%s\n%s", error.c_str(), bench::usage(argv[0]).c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(bench::usage(argv[0]).c_str(), stdout);
        return 0;
    }
    // Before anything is started or made, so that an ending signal finds all of it.
    bench::end_when_asked();
    if (!options.seed_given) options.seed = std::random_device{}();
    const double began = bench::now_seconds();
    bench::Setup setup{program_directory(argv[0]), ""};
    const std::vector<Contender> contenders = make_contenders(setup, options, &error);
    if (contenders.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    // Results are checked for a place before the run, not after it.
    struct stat out_stat {};
    if (mkdir(options.out.c_str(), 0755) != 0 && (stat(options.out.c_str(), &out_stat) != 0 || !S_ISDIR(out_stat.st_mode))) {
        std::fprintf(stderr, "--out %s is not a directory that can be made or used: neither the CSV nor the chart could be written\n",
                     options.out.c_str());
        return 2;
    }
    const std::unique_ptr<bench::Scratch> scratch = bench::Scratch::open(options.dir, options.keep, &error);
    if (!scratch) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    setup.work_dir = scratch->dir();
    scratch->path_for("socat.sock");
    if (options.cold && scratch->in_memory()) {
        std::fprintf(stderr, "%s keeps its files in memory, so none can leave the page cache: give --cold a --dir on a disk\n",
                     scratch->dir().c_str());
        return 2;
    }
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
        std::string file = scratch->file_of_size(size, &error);
        if (file.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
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
        for (int round = 1; round <= rounds; ++round) {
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
    const std::string one_byte = scratch->file_of_size(1, &error);
    if (one_byte.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    for (const Contender& c : starters) c.run(one_byte, 1);
    std::vector<std::size_t> one_order(starters.size());
    for (std::size_t c = 0; c < one_order.size(); ++c) one_order[c] = c;
    for (int idle = 0; idle < 2; ++idle) {
        const int rounds = rounds_for(options, 1);
        for (int round = 1; round <= rounds; ++round) {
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
    // The CPUs this run may use: all of the machine's, or what taskset left it.
    cpu_set_t allowed;
    results.cores = sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                          : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    std::fputs(bench::format_table(results).c_str(), stdout);
    const std::string csv = options.out + "/throughput.csv";
    if (!bench::write_csv(results, csv, &error)) {
        std::fprintf(stderr, "%s: neither the CSV nor the chart was written\n", error.c_str());
        return 1;
    }
    // Drawn from the file just written, as redraw_chart draws a committed one.
    bench::ChartData chart;
    if (!bench::read_chart_csv(csv, &chart, &error) || !bench::write_svg(chart, options.out + "/throughput.svg", &error)) {
        std::fprintf(stderr, "the chart was not drawn (the CSV was written): %s\n", error.c_str());
        return 1;
    }
    std::printf("\nThe run took %.0f s. Wrote %s/throughput.csv and %s/throughput.svg\n", bench::now_seconds() - began,
                options.out.c_str(), options.out.c_str());
    return 0;
}
