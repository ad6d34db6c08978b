#include "crt.h"

#include "file_size_signal.h"
#include "host_clock.h"
#include "standard_descriptors.h"

#include <signal.h>

#include <cstdio>

namespace crt {
namespace {

// First of all, before any constructor of the program or its libraries.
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

// Set before main: the program's start, standard output written a whole
// line at a time so that each report line is seen as it happens and the
// lines of two programs sharing one terminal or pipe never mix within a line,
// SIGPIPE ignored, and a line that a file-size limit stops lost, as one
// whose reader has gone is.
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
