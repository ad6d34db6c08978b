// Where this user's pipes live (pipe_path.h), and the one check that makes
// the directory safe for them.
#pragma once

#include <string>

namespace npipe {

// Finds the directory, or makes it with `create`, and checks it is ours alone.
// 0, kUnsafeDirectory, or an errno value.
int pipe_directory(bool create, std::string* dir);

}  // namespace npipe
