// Throughput of the server and client, end to end, against raw baselines
// moving the same file in 8 KiB blocks, interleaved round by round.
//
//   bench_throughput [--rounds N] [--sizes 1K,1M,1G] [--pin SENDER,RECEIVER]
//                    [--dir SCRATCH] [--out RESULTS]
#include "contenders.h"
#include "report.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Options {
    int rounds = 5;
    std::vector<unsigned long long> sizes = {1ULL << 10, 64ULL << 10, 1ULL << 20, 16ULL << 20, 256ULL << 20, 1ULL << 30};
    int sender_cpu = -1;
    int receiver_cpu = -1;
    std::string dir = "/tmp/npipe-bench";
    std::string out = "bench-results";
};

unsigned long long parse_size(const std::string& text)
{
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    switch (*end) {
    case 'K': case 'k': return value << 10;
    case 'M': case 'm': return value << 20;
    case 'G': case 'g': return value << 30;
    default: return value;
    }
}

bool parse_options(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--rounds" && !value.empty()) {
            o->rounds = std::atoi(value.c_str());
        } else if (arg == "--sizes" && !value.empty()) {
            o->sizes.clear();
            for (std::size_t start = 0; start < value.size();) {
                std::size_t comma = value.find(',', start);
                if (comma == std::string::npos) comma = value.size();
                o->sizes.push_back(parse_size(value.substr(start, comma - start)));
                start = comma + 1;
            }
        } else if (arg == "--pin" && !value.empty()) {
            if (std::sscanf(value.c_str(), "%d,%d", &o->sender_cpu, &o->receiver_cpu) != 2) return false;
        } else if (arg == "--dir" && !value.empty()) {
            o->dir = value;
        } else if (arg == "--out" && !value.empty()) {
            o->out = value;
        } else {
            return false;
        }
        ++i;
    }
    return o->rounds > 0 && !o->sizes.empty();
}

// A file of random bytes, made once and then read through so that it is in the page cache.
bool prepare_file(const std::string& path, unsigned long long size)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || static_cast<unsigned long long>(st.st_size) != size) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return false;
        std::mt19937_64 random(size);
        std::vector<std::uint64_t> chunk(1 << 17);
        for (unsigned long long left = size; left > 0;) {
            for (auto& word : chunk) word = random();
            std::size_t n = static_cast<std::size_t>(std::min<unsigned long long>(left, chunk.size() * 8));
            std::fwrite(chunk.data(), 1, n, f);
            left -= n;
        }
        std::fclose(f);
    }
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    std::vector<char> buffer(1 << 20);
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
    close(fd);
    return true;
}

std::string program_directory(const char* argv0)
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string self = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : argv0;
    return self.substr(0, self.rfind('/'));
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse_options(argc, argv, &options)) {
        std::fprintf(stderr, "usage: %s [--rounds N] [--sizes 1K,1M,1G] [--pin SENDER,RECEIVER] [--dir SCRATCH] "
                             "[--out RESULTS]\n", argv[0]);
        return 2;
    }
    mkdir(options.dir.c_str(), 0700);
    mkdir(options.out.c_str(), 0755);
    bench::Setup setup{program_directory(argv[0]), options.dir, options.sender_cpu, options.receiver_cpu};

    using Runner = bench::Sample (*)(const bench::Setup&, const std::string&, unsigned long long);
    const std::vector<std::pair<std::string, Runner>> contenders = {
        {"ours", bench::run_ours},           {"raw loop", bench::run_raw_loop}, {bench::kBareRing, bench::run_bare_ring},
        {"socat", bench::run_socat},         {bench::kPvDd, bench::run_pv_dd}};

    bench::Results results;
    for (const auto& [name, runner] : contenders) results.contenders.push_back(name);
    for (unsigned long long size : options.sizes) {
        std::string file = options.dir + "/file_" + std::to_string(size) + ".bin";
        if (!prepare_file(file, size)) {
            std::fprintf(stderr, "cannot make %s\n", file.c_str());
            return 1;
        }
        bench::SizeResults& row = results.add_size(size);
        for (const auto& [name, runner] : contenders) runner(setup, file, size);  // warm-up
        for (int round = 1; round <= options.rounds; ++round) {
            for (std::size_t c = 0; c < contenders.size(); ++c) {
                bench::Sample sample = contenders[c].second(setup, file, size);
                if (!sample.ok) std::fprintf(stderr, "%s failed: %s\n", contenders[c].first.c_str(), sample.error.c_str());
                row.samples[c].push_back(sample);
            }
            std::fprintf(stderr, "size %llu round %d/%d: ours %.0f MiB/s, raw loop %.0f MiB/s\n", size, round,
                         options.rounds, row.samples[0].back().bytes_per_second / 1048576.0,
                         row.samples[1].back().bytes_per_second / 1048576.0);
        }
    }

    std::string one_byte = options.dir + "/file_1.bin";
    prepare_file(one_byte, 1);
    bench::whole_run_seconds(setup, one_byte);
    bench::two_process_starts_seconds();
    for (int round = 0; round < options.rounds; ++round) {
        results.whole_run_seconds.push_back(bench::whole_run_seconds(setup, one_byte));
        results.two_starts_seconds.push_back(bench::two_process_starts_seconds());
    }

    // The CPUs this run may use: all of the machine's, or what taskset left it.
    cpu_set_t allowed;
    results.cores = sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                          : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    results.rounds = options.rounds;
    results.pinned = options.sender_cpu >= 0;
    std::fputs(bench::format_table(results).c_str(), stdout);
    bench::write_csv(results, options.out + "/throughput.csv");
    bench::write_svg(results, options.out + "/throughput.svg");
    std::printf("\nwrote %s/throughput.csv and %s/throughput.svg\n", options.out.c_str(), options.out.c_str());
    return 0;
}
