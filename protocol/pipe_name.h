// The rules of pipe names that both hosts apply: a name begins with the
// prefix \PIPE\ in any letter case, has a tail after it, and is at most 255
// characters. Where a name then lives is each host's own business.
#pragma once

#include <cstddef>
#include <string_view>

namespace npipe {

inline constexpr std::string_view kPipePrefix = "\\PIPE\\";
inline constexpr std::size_t kMaxPipeNameLength = 255;

bool is_pipe_name(std::string_view name);

// True for a name that would be a pipe name but for its length: a name too
// long, never some other path.
bool is_pipe_name_too_long(std::string_view name);

}  // namespace npipe
