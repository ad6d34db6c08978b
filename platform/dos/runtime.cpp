// The DOS library's clock and printf, the same on every host.
// Each host supplies its clock and its write (runtime_host.h).
#include "dos.h"

#include "error_codes.h"
#include "runtime_host.h"
#include "text_mode.h"

#include <cstdarg>
#include <new>
#include <string>

namespace dos {
namespace {

// Set before main.
const std::uint64_t program_start_ms = host::monotonic_ms();

}  // namespace

std::int32_t clock()
{
    std::uint64_t elapsed = host::monotonic_ms() - program_start_ms;
    return static_cast<std::int32_t>(elapsed / 10 * 10);
}

int printf(const char* format, ...)
{
    va_list args;
    va_list again;
    va_start(args, format);
    va_copy(again, args);
    int length = 0;
    // One write for the whole text, so another program's lines never land
    // inside it. A usual line needs no memory. A longer one that finds none
    // is not printed, and printf fails.
    ShortText text;
    if (format_short_text_mode(format, args, &text, &length)) {
        host::write_standard_output(text.bytes, text.size);
    } else if (length >= 0) {
        try {
            std::string out = format_text_mode(format, again, &length);
            host::write_standard_output(out.data(), out.size());
        } catch (const std::bad_alloc&) {
            _doserrno = static_cast<int>(platform::kNotEnoughMemory);
            length = -1;
        }
    }
    va_end(again);
    va_end(args);
    return length;
}

}  // namespace dos
