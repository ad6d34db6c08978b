// Splits a raw command line into words, as the original C runtimes do.
//  - Blanks and tabs outside double quotes separate words.
//  - A double quote toggles quoting and is dropped. "" alone is an empty word.
//  - n backslashes before a quote give n/2 backslashes. An odd n also gives a
//    literal quote. Other backslashes pass through.
//  - The line ends at a zero byte, or at a carriage return with `stop_at_cr`,
//    as DOS command lines do.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::vector<std::string> split_command_line(std::string_view line, bool stop_at_cr);

}  // namespace platform
