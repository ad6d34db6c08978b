// Formatting in the DOS library's text mode, on every host.
// Each line feed becomes a carriage return and a line feed.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace dos {

// `*length` is what printf returns: the count before widening, or negative.
std::string format_text_mode(const char* format, va_list args, int* length) __attribute__((format(printf, 1, 0)));

// Most printf calls print a short text, which needs no memory.
struct ShortText {
    static constexpr std::size_t kLongest = 1023;  // before widening
    char bytes[2 * kLongest];
    std::size_t size = 0;
};

// As format_text_mode, without memory. False when the text is longer than
// ShortText::kLongest, or on a formatting error (negative *length).
bool format_short_text_mode(const char* format, va_list args, ShortText* out, int* length)
    __attribute__((format(printf, 1, 0)));

}  // namespace dos
