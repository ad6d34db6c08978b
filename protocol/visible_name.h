// A name as the programs print it: a file or pipe name comes from a command
// line or from the other end of the pipe, and its bytes reach the user's
// terminal, where a control character could move the cursor, recolour the
// screen or split a report line. Each one (below 0x20, and 0x7f) is shown as
// \x and two lower-case hex digits; every other byte, and so every name
// without one, prints as it is. Only what is printed changes: the name sent
// and opened is the same.
#pragma once

#include <cstddef>

// Room for the longest name either program holds (260 bytes) shown in full.
inline constexpr std::size_t VISIBLE_NAME_SIZE = 4 * 260 + 1;

// Writes `name`, up to its zero byte or `length` bytes, into `out` in its
// visible form, cut short only where `out` (of `out_size`) has no room left.
// Returns `out`.
inline char* VisibleName(const char* name, std::size_t length, char* out, std::size_t out_size)
{
    static const char digits[] = "0123456789abcdef";
    std::size_t put = 0;
    for (std::size_t i = 0; i < length && name[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool control = c < 0x20 || c == 0x7f;
        if (put + (control ? 4 : 1) >= out_size) break;
        if (control) {
            out[put++] = '\\';
            out[put++] = 'x';
            out[put++] = digits[c >> 4];
            out[put++] = digits[c & 0xf];
        } else {
            out[put++] = static_cast<char>(c);
        }
    }
    if (out_size > 0) out[put] = '\0';
    return out;
}
