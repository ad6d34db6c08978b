// Formatted printing as the DOS library's text mode puts it out: each line
// feed becomes a carriage return and a line feed. Host-independent; each
// host's printf writes the result out in one piece.
#pragma once

#include <cstdarg>
#include <string>

namespace dos {

// The text of `format` with `args`, line feeds widened; `*length` is the
// count printf returns (before widening), negative on a formatting error.
std::string format_text_mode(const char* format, va_list args, int* length);

}  // namespace dos
