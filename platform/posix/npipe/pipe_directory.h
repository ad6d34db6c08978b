// Where this user's pipes live (see pipe_path.h for the rule), and the one
// check that makes the directory safe to put them in.
#pragma once

#include <string>

namespace npipe {

// Finds, and when `create` is set makes, the pipe directory and checks that it
// is ours alone. Returns 0, kUnsafeDirectory, or the errno of the failure
// (ENOENT when it does not exist and `create` is clear).
int pipe_directory(bool create, std::string* dir);

}  // namespace npipe
