// The pipe name rules both hosts apply. A name begins with \PIPE\ in any
// letter case, has a tail after it, and is at most 255 characters.
// Where a name then lives is each host's own business.
#pragma once

#include <cstddef>
#include <string_view>

namespace npipe {

inline constexpr std::string_view kPipePrefix = "\\PIPE\\";
inline constexpr std::size_t kMaxPipeNameLength = 255;

bool is_pipe_name(std::string_view name);

// A pipe name but for its length: too long, not some other path.
bool is_pipe_name_too_long(std::string_view name);

}  // namespace npipe
