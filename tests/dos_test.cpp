// The DOS library surface on this host. dos.h comes first: the host's
// <fcntl.h>, which the test framework pulls in, would clash with its names, so
// the flags below are written as the numbers a DOS program passes.
#include "dos.h"
#include "test_directories.h"

#include "case_name.h"
#include "clock_steps.h"
#include "npipe.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kReadWriteBinary = 0x8002;
constexpr int kReadOnlyBinary = 0x8000;
constexpr int kReadWritePermission = 0x0180;

TEST(DosOpen, APipeNameInAnyCaseOpensThePipeAndBytesPassUntranslated)
{
    // The process id keeps two runs of this test from meeting on one pipe name.
    std::string name = "\\PIPE\\dos_test_" + std::to_string(getpid());
    npipe::Server server;
    ASSERT_EQ(npipe::create(name.c_str(), &server), 0);
    std::string lower = name;
    // Only the six characters of the prefix change case. The server still holds the upper-case
    // name, so the open succeeds only if both spellings lead to one pipe.
    lower.replace(0, 6, "\\pipe\\");
    int handle = dos::open(lower.c_str(), kReadWriteBinary, kReadWritePermission);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(npipe::wait_for_client(&server), 0);

    // The length is given because the fourth byte is a NUL, where a plain C string would stop.
    const std::string bytes("\r\n\x1a\0\xff\n", 6);
    std::size_t n;
    npipe::write_full(server.fd, bytes.data(), bytes.size(), &n);
    char back[6];
    EXPECT_EQ(dos::read(handle, back, 6), 6);
    EXPECT_EQ(std::string(back, 6), bytes);
    EXPECT_EQ(dos::write(handle, bytes.data(), 6), 6);
    char echo[6];
    npipe::read_full(server.fd, echo, 6, &n);
    EXPECT_EQ(std::string(echo, n), bytes);

    npipe::close(&server);
    EXPECT_EQ(dos::read(handle, back, 6), 0) << "the pipe's end";
    npipe::close_end(handle);
}

struct OpenFailureCase {
    const char* name;
    const char* path;
    int oflag;
    int doserrno;
};

class DosOpenFailure : public testing::TestWithParam<OpenFailureCase> {};

TEST_P(DosOpenFailure, ReturnsMinusOneWithTheDosCode)
{
    // Cleared first, so that a code left by an earlier case cannot pass for this one's.
    dos::_doserrno = 0;
    EXPECT_EQ(dos::open(GetParam().path, GetParam().oflag, kReadWritePermission), -1);
    EXPECT_EQ(dos::_doserrno, GetParam().doserrno);
}

// The flags that would create, truncate or append are refused on any path,
// a device's and a pipe's too: nothing in this runtime makes or changes a file.
INSTANTIATE_TEST_SUITE_P(
    Paths, DosOpenFailure,
    testing::Values(OpenFailureCase{"NoSuchPipe", "\\PIPE\\dos_test_no_such_pipe", kReadWriteBinary, 2},
                    OpenFailureCase{"NoSuchFile", "/no/such/file", kReadWriteBinary, 2},
                    OpenFailureCase{"ADirectory", "/", kReadWriteBinary, 3},
                    OpenFailureCase{"BothAccessBits", "/dev/null", 0x8003, 87},
                    OpenFailureCase{"Create", "/dev/null", kReadWriteBinary | 0x0100, 87},
                    OpenFailureCase{"Truncate", "/dev/null", kReadWriteBinary | 0x0200, 87},
                    OpenFailureCase{"Exclusive", "/dev/null", kReadWriteBinary | 0x0400, 87},
                    OpenFailureCase{"Append", "/dev/null", kReadWriteBinary | 0x0008, 87},
                    OpenFailureCase{"CreateAPipe", "\\PIPE\\dos_test_create", kReadWriteBinary | 0x0100, 87}),
    testing_support::ByName{});

TEST(DosOpen, OpensAFifoUntranslatedAndNeverReturnsHandleZero)
{
    const std::string dir = testing_support::make_test_directory();
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Opening for reading and writing at once keeps this open from waiting for a reader, and the
    // six bytes stay in the FIFO until dos::read takes them.
    int writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    // The literal is split before c, since \x1ac would be read as one hex escape.
    ASSERT_EQ(write(writer, "a\r\nb\x1a" "c", 6), 6);

    int saved_stdin = dup(0);
    // With descriptor 0 free, the host's next open would return 0, so dos::open has to move off it
    // to give a handle above 0. Standard input is put back before the assertion, so a failure
    // leaves it intact.
    close(0);
    int handle = dos::open(path.c_str(), kReadOnlyBinary, 0);
    dup2(saved_stdin, 0);
    close(saved_stdin);
    ASSERT_GT(handle, 0);
    char back[6];
    EXPECT_EQ(dos::read(handle, back, sizeof(back)), 6);
    EXPECT_EQ(std::string(back, 6), "a\r\nb\x1a" "c");
    close(handle);
    close(writer);
    unlink(path.c_str());
    rmdir(dir.c_str());
}

TEST(DosClock, CountsTheHostsMillisecondsInStepsOfTen)
{
    testing_support::expect_host_milliseconds_in_steps(dos::clock, 10, 100);
}

TEST(DosPrintf, WritesLineFeedsAsCarriageReturnAndLineFeed)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    int saved_stdout = dup(1);
    dup2(out[1], 1);
    // The count is of characters before translation: "one 1" and "two 2" with their line feeds
    // make 12, though 14 bytes reach the pipe.
    int length = dos::printf("one %d\ntwo %s\n", 1, "2");
    std::string long_line(3000, 'x');
    dos::printf("%s\n", long_line.c_str());
    // The text must have reached descriptor 1 by now; anything still buffered would miss the pipe.
    // The whole output, 14 + 3002 bytes, fits in a Linux pipe, so nobody needs to read meanwhile.
    dup2(saved_stdout, 1);
    close(saved_stdout);
    // The last copy of the writing end has to go, or the loop below would never see the end.
    close(out[1]);
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof(buffer))) > 0) got.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    EXPECT_EQ(length, 12);
    EXPECT_EQ(got, "one 1\r\ntwo 2\r\n" + long_line + "\r\n");
}

}  // namespace
