#include "crt.h"

#include <cstdio>
#include <ctime>

namespace crt {
namespace {

std::uint64_t monotonic_ms()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// Set before main: the program's start, and standard output written a whole
// line at a time so that each report line is seen as it happens and the
// lines of two programs sharing one terminal or pipe never mix within a line.
struct RuntimeStart {
    std::uint64_t start_ms = monotonic_ms();
    RuntimeStart() { std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }
};
const RuntimeStart runtime_start;

}  // namespace

ULONG clock() { return static_cast<ULONG>(monotonic_ms() - runtime_start.start_ms); }

}  // namespace crt
