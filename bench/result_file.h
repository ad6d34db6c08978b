// The results a run leaves (throughput.csv, throughput.svg), written so that
// a link standing where one goes is replaced, never followed.
#pragma once

#include <string>

namespace bench {

// Writes `text` as `path`: into a new file beside it, then renamed over
// whatever stands there. False with one line in *error.
bool replace_file(const std::string& path, const std::string& text, std::string* error);

}  // namespace bench
