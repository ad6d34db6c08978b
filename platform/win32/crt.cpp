#include "crt.h"

#include "crt_output.h"
#include "win_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace crt {
namespace {

// Set up before main. Standard output is buffered whole (see crt_output.h).
struct RuntimeStart {
    std::uint64_t start_ms = win32::monotonic_ms();
    RuntimeStart()
    {
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
        win32::end_on_console_events(flush_report_lines);
    }
};
const RuntimeStart runtime_start;

}  // namespace

ULONG clock() { return static_cast<ULONG>(win32::monotonic_ms() - runtime_start.start_ms); }

// There is no SIGPIPE on this host: a write to a closed output only fails.
bool broken_pipe_signal_was_default() { return true; }

void flush_report_lines() { std::fflush(stdout); }

}  // namespace crt

// The link wraps the toolchain's formatter, so every printf comes here (see
// CMakeLists.txt). A line's end lets the buffered lines out whole, so none is
// lost if the program is killed.
extern "C" int __real___mingw_vfprintf(FILE* stream, const char* format, va_list args);
extern "C" int __wrap___mingw_vfprintf(FILE* stream, const char* format, va_list args)
{
    int length = __real___mingw_vfprintf(stream, format, args);
    std::size_t format_length = format != nullptr ? std::strlen(format) : 0;
    if (stream == stdout && format_length > 0 && format[format_length - 1] == '\n') std::fflush(stdout);
    return length;
}
