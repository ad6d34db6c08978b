// The benchmark's command line, checked as it is read: a value that is not
// one is refused with a line that names it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Each file is made, then read through into the page cache before it is
// timed: past this it is neither quick to make nor held in memory on the
// machines the benchmark is for.
constexpr unsigned long long kLargestSize = 16ULL << 30;

struct UserContender {
    std::string name;
    std::string command;
};

struct Options {
    bool help = false;
    int rounds = 0;  // 0: by the size
    std::vector<unsigned long long> sizes = {1ULL << 10,  64ULL << 10,  1ULL << 20, 4ULL << 20,
                                             16ULL << 20, 256ULL << 20, 1ULL << 30};
    std::uint64_t seed = 0;
    bool seed_given = false;
    bool cold = false;
    bool keep = false;
    std::string dir;  // empty: a new private directory under TMPDIR, else /tmp
    std::string out = "bench-results";
    std::vector<UserContender> contenders;
};

// Reads the arguments after the program's name; false with one line in
// *error saying which option or value is wrong.
bool parse_options(const std::vector<std::string>& args, Options* options, std::string* error);

// The usage lines, the largest size among them.
std::string usage(const std::string& program);

}  // namespace bench
