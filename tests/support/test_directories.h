// Where the tests put their files: directories named after the test process,
// /tmp/npipe-test-PID-* (its pipe directory) and /tmp/npipe-scratch-PID-*,
// so that those of a process no longer running can be told and removed
// (remove_stale_test_directories.sh, run by ctest before and after the
// suite), even when ctest killed the test at its time-out.
#pragma once

#include <string>

namespace testing_support {

// A new directory /tmp/npipe-<kind>-<this pid>-XXXXXX; empty on failure.
std::string make_test_directory(const char* kind = "scratch");

}  // namespace testing_support
