#include "crt.h"

#include "crt_output.h"
#include "win_host.h"

#include <cstdio>

namespace crt {
namespace {

// Set before main: the program's start, and standard output buffered whole
// (see crt_output.h).
struct RuntimeStart {
    std::uint64_t start_ms = win32::monotonic_ms();
    RuntimeStart() { std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16); }
};
const RuntimeStart runtime_start;

}  // namespace

ULONG clock() { return static_cast<ULONG>(win32::monotonic_ms() - runtime_start.start_ms); }

// There is no SIGPIPE on this host: a write to a closed output only fails.
bool broken_pipe_signal_was_default() { return true; }

void flush_report_lines() { std::fflush(stdout); }

}  // namespace crt
