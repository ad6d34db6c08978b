#include "crt.h"

#include "file_size_signal.h"
#include "host_clock.h"
#include "standard_descriptors.h"

#include <signal.h>

#include <cstdio>

namespace crt {
namespace {

// Before any constructor of the program or its libraries.
[[gnu::used, gnu::section(".preinit_array")]] void (*const standard_descriptors_first)(int, char**, char**) =
    platform::posix::open_standard_descriptors;

bool ignore_broken_pipe_signal()
{
    struct sigaction old {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGPIPE, &ignore, &old) != 0) return true;
    return old.sa_handler == SIG_DFL;
}

// Set up before main. Standard output goes a line at a time, so each report
// line is seen as it happens and two programs' lines never mix within one.
// A line whose reader has gone, or that a file-size limit stops, is lost.
struct RuntimeStart {
    std::uint64_t start_ms = platform::posix::monotonic_ms();
    bool sigpipe_was_default = ignore_broken_pipe_signal();
    RuntimeStart()
    {
        platform::posix::take_file_size_signal();
        std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    }
};
const RuntimeStart runtime_start;

}  // namespace

ULONG clock() { return static_cast<ULONG>(platform::posix::monotonic_ms() - runtime_start.start_ms); }

bool broken_pipe_signal_was_default() { return runtime_start.sigpipe_was_default; }

}  // namespace crt
