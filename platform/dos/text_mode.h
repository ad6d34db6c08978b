// Formatted printing as the DOS library's text mode puts it out: each line
// feed becomes a carriage return and a line feed. Host-independent; each
// host's printf writes the result out in one piece.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace dos {

// The text of `format` with `args`, line feeds widened; `*length` is the
// count printf returns (before widening), negative on a formatting error.
std::string format_text_mode(const char* format, va_list args, int* length) __attribute__((format(printf, 1, 0)));

// A short text, widened, in room of its own: what most printf calls print.
struct ShortText {
    static constexpr std::size_t kLongest = 1023;  // before widening
    char bytes[2 * kLongest];
    std::size_t size = 0;
};

// As format_text_mode, without asking for memory: true with the text in
// *out when it is at most ShortText::kLongest characters long; false when it
// is longer (nothing is in *out) or on a formatting error (negative *length).
bool format_short_text_mode(const char* format, va_list args, ShortText* out, int* length)
    __attribute__((format(printf, 1, 0)));

}  // namespace dos
