// A name as the programs print it. A name comes from a command line or from
// the peer, and its bytes reach the user's terminal. There a control
// character could move the cursor, recolour the screen or split a report line.
// So each one (below 0x20, and 0x7f) is shown as \x and two lower-case hex
// digits. Every other byte prints as it is. The name sent and opened is
// unchanged.
#pragma once

#include <cstddef>

// Room for the longest name either program holds (260 bytes) shown in full.
inline constexpr std::size_t VISIBLE_NAME_SIZE = 4 * 260 + 1;

// Writes `name`, up to its zero byte or `length` bytes, into `out` in its
// visible form. Cut short only where `out` has no room left. Returns `out`.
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
