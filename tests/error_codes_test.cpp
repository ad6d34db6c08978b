/*
 * Passes host errno values, and the pipe layer's own codes that share the same int, through
 * platform::code_from_errno and compares the platform number that comes back.
 */
#include "error_codes.h"

#include "case_name.h"
#include "npipe.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

struct CodeCase {
    const char* name;
    int err;
    std::uint32_t code;
};

class CodeFromErrno : public testing::TestWithParam<CodeCase> {};

TEST_P(CodeFromErrno, MapsToThePlatformNumbering)
{
    // The second argument is the fallback for an errno without a mapping. No mapped row expects
    // 9999, so a lost mapping shows as a mismatch.
    EXPECT_EQ(platform::code_from_errno(GetParam().err, 9999), GetParam().code) << "errno " << GetParam().err;
}

// Several causes share one code: EACCES, EISDIR and kUnsafeDirectory all give 5, so a code cannot
// be turned back into its errno.
INSTANTIATE_TEST_SUITE_P(Table, CodeFromErrno,
                         testing::Values(CodeCase{"Success", 0, 0}, CodeCase{"NoSuchEntry", ENOENT, 2}, CodeCase{"NotADirectory", ENOTDIR, 3},
                                         CodeCase{"NotAPipeName", npipe::kNotAPipeName, 3}, CodeCase{"AccessDenied", EACCES, 5},
                                         CodeCase{"ADirectory", EISDIR, 5}, CodeCase{"UnsafeDirectory", npipe::kUnsafeDirectory, 5},
                                         CodeCase{"BrokenPipe", EPIPE, 109}, CodeCase{"PeerGone", npipe::kPeerGone, 109},
                                         CodeCase{"NoSuchDevice", ENXIO, 110}, CodeCase{"NotAProgram", ENOEXEC, 193},
                                         CodeCase{"PipeBusy", npipe::kPipeBusy, 231}, CodeCase{"NotConnected", ENOTCONN, 233},
                                         CodeCase{"Unmapped", EDOM, 9999}),
                         testing_support::ByName{});

}  // namespace
