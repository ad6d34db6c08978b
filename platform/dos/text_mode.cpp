/*
 * Runs vsnprintf first and widens line feeds afterwards, so the length handed back counts the text
 * before widening. Both functions begin with a 1024-byte buffer on the stack; for a longer text
 * one formats again into a string, while the other returns false and leaves that to its caller.
 */
#include "text_mode.h"

#include <cstdio>

namespace dos {

std::string format_text_mode(const char* format, va_list args, int* length)
{
    char text[1024];
    va_list again;
    // The first vsnprintf uses up args, so the second pass needs this copy.
    va_copy(again, args);
    *length = std::vsnprintf(text, sizeof(text), format, args);
    std::string formatted;
    if (*length >= 0 && static_cast<std::size_t>(*length) >= sizeof(text)) {
        formatted.resize(static_cast<std::size_t>(*length) + 1);
        std::vsnprintf(formatted.data(), formatted.size(), format, again);
        formatted.resize(static_cast<std::size_t>(*length));
    } else if (*length >= 0) {
        formatted.assign(text, static_cast<std::size_t>(*length));
    }
    va_end(again);
    std::string out;
    out.reserve(formatted.size() + 8);
    for (char c : formatted) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

bool format_short_text_mode(const char* format, va_list args, ShortText* out, int* length)
{
    char text[ShortText::kLongest + 1];
    *length = std::vsnprintf(text, sizeof(text), format, args);
    if (*length < 0 || static_cast<std::size_t>(*length) > ShortText::kLongest) return false;
    std::size_t size = 0;
    for (int i = 0; i < *length; ++i) {
        if (text[i] == '\n') out->bytes[size++] = '\r';
        out->bytes[size++] = text[i];
    }
    out->size = size;
    return true;
}

}  // namespace dos
