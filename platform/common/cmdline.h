// Splits a raw command line into words, as the original platforms' C runtimes
// do before main sees them:
//  - blanks and tabs separate words, unless inside double quotes;
//  - a double quote toggles quoting and is dropped; "" standing alone is an
//    empty word; quoted text may start or end in the middle of a word;
//  - a run of n backslashes followed by a double quote gives n/2 backslashes,
//    and when n is odd a literal quote (quoting unchanged); backslashes not
//    followed by a quote pass through unchanged;
//  - the line ends at its zero byte, and also at a carriage return when
//    `stop_at_cr` is set (as DOS command lines do).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::vector<std::string> split_command_line(std::string_view line, bool stop_at_cr);

}  // namespace platform
