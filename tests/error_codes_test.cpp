#include "error_codes.h"

#include "npipe.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

struct CodeCase {
    int err;
    std::uint32_t code;
};

class CodeFromErrno : public testing::TestWithParam<CodeCase> {};

TEST_P(CodeFromErrno, MapsToThePlatformNumbering)
{
    EXPECT_EQ(platform::code_from_errno(GetParam().err, 9999), GetParam().code) << "errno " << GetParam().err;
}

INSTANTIATE_TEST_SUITE_P(Table, CodeFromErrno,
                         testing::Values(CodeCase{0, 0}, CodeCase{ENOENT, 2}, CodeCase{ENOTDIR, 3},
                                         CodeCase{npipe::kNotAPipeName, 3}, CodeCase{EACCES, 5},
                                         CodeCase{EISDIR, 5}, CodeCase{npipe::kUnsafeDirectory, 5},
                                         CodeCase{EPIPE, 109}, CodeCase{npipe::kPeerGone, 109},
                                         CodeCase{ENXIO, 110}, CodeCase{ENOEXEC, 193},
                                         CodeCase{npipe::kPipeBusy, 231}, CodeCase{ENOTCONN, 233},
                                         CodeCase{EDOM, 9999}));

}  // namespace
