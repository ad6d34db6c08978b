/*
 * Checks names by length, prefix and embedded zero bytes; the too-long test runs the ordinary one
 * on the first 255 characters.
 */
#include "pipe_name.h"

namespace npipe {

bool is_pipe_name(std::string_view name)
{
    // The length check keeps name[i] below in range.
    if (name.size() <= kPipePrefix.size() || name.size() > kMaxPipeNameLength) return false;
    for (std::size_t i = 0; i < kPipePrefix.size(); ++i) {
        char c = name[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != kPipePrefix[i]) return false;
    }
    return name.find('\0') == std::string_view::npos;
}

bool is_pipe_name_too_long(std::string_view name)
{
    return name.size() > kMaxPipeNameLength && is_pipe_name(name.substr(0, kMaxPipeNameLength)) &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace npipe
