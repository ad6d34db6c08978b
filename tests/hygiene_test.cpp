// What the programs leave behind and pass on: descriptors the client
// inherits, a standard output closed early, and the README's rule for where a
// pipe lives (the pipe files themselves: pipe_files_test.cpp).
#include "child.h"
#include "npipe.h"
#include "pipe_directory.h"
#include "pipe_path.h"
#include "transfer_fixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

using testing_support::binary;
using testing_support::Child;
using testing_support::ChildOptions;
using testing_support::eventually;
using testing_support::pattern;
using testing_support::read_text;

std::string shell_word(const std::string& word) { return "'" + word + "'"; }

using Hygiene = testing_support::ScratchDirectory;

// Descriptor numbers a shell may open before it starts the server.
class InheritedDescriptor : public Hygiene, public testing::WithParamInterface<int> {};

TEST_P(InheritedDescriptor, ReachesNeitherTheClientNorItsSession)
{
    int fd = GetParam();
    std::string marker = make_file("marker" + std::to_string(fd), "m");
    make_file("f", "x");
    std::string client = make_recording_client();
    std::string command = "exec " + std::to_string(fd) + "<" + shell_word(marker) + "; exec " + shell_word(binary("server")) +
                          " " + shell_word(unique_pipe_name("inherit")) + " f " + shell_word(client);
    ChildOptions options;
    options.cwd = dir_;
    Child server({"/bin/sh", "-c", command}, options);
    EXPECT_EQ(server.finish(), 0) << server.out();
    ASSERT_TRUE(eventually([&] { return !read_text(dir_ + "/status").empty(); }));
    std::string fds = read_text(dir_ + "/fds");
    EXPECT_EQ(fds.find(marker), std::string::npos) << fds;
}

INSTANTIATE_TEST_SUITE_P(Hygiene, InheritedDescriptor, testing::Values(3, 7, 9),
                         [](const testing::TestParamInfo<int>& row) { return "Descriptor" + std::to_string(row.param); });

// `head` reads a few lines and goes; the programs must not be ended by it.
class ClosedOutput : public Hygiene, public testing::WithParamInterface<int> {};

TEST_P(ClosedOutput, BothProgramsGoOnAndEndAsTheyWould)
{
    make_file("f", pattern(100000));
    std::string client = make_recording_client();
    std::string command = shell_word(binary("server")) + " " + shell_word(unique_pipe_name("head")) + " f " + shell_word(client) +
                          " | head -n " + std::to_string(GetParam()) + " > /dev/null; echo ${PIPESTATUS[0]} > server_status";
    ChildOptions options;
    options.cwd = dir_;
    Child shell({"/bin/bash", "-c", command}, options);
    EXPECT_EQ(shell.finish(), 0);
    EXPECT_EQ(read_text(dir_ + "/server_status"), "0\n");
    ASSERT_TRUE(eventually([&] { return !read_text(dir_ + "/status").empty(); }));
    EXPECT_EQ(read_text(dir_ + "/status"), "0\n") << "the client's status";
    // What the client inherits is what the server was started with, not what its runtime set for itself.
    unsigned long long ignored = std::stoull(read_text(dir_ + "/sigign"), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u);
}

INSTANTIATE_TEST_SUITE_P(Hygiene, ClosedOutput, testing::Values(1, 2, 3, 6),
                         [](const testing::TestParamInfo<int>& row) { return "After" + std::to_string(row.param) + "Lines"; });

// The README's rule, written afresh: a name too long for a socket address
// lives at <dir>/#<FNV-1a-64 of the lower-cased part after \PIPE\, 16
// upper-case hex digits>.sock.
std::string readme_hashed_socket(const std::string& dir, const std::string& pipe)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (char c : pipe.substr(6)) {
        hash ^= static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
        hash *= 1099511628211ULL;
    }
    char digits[17];
    std::snprintf(digits, sizeof(digits), "%016llX", static_cast<unsigned long long>(hash));
    return dir + "/#" + digits + ".sock";
}

TEST_F(Hygiene, APeerFindsALongNamesSocketByTheReadmesRule)
{
    std::string pipe = "\\PIPE\\Long\\" + std::string(150, 'N') + std::to_string(getpid());
    std::string dir;
    ASSERT_EQ(npipe::pipe_directory(true, &dir), 0);
    make_file("f", "x");
    auto server = start_server_in_scratch(pipe, "f", "/bin/true");
    ASSERT_TRUE(server->wait_for_output("SERVER: Set DosConnectNPipe()\n"));
    struct stat st {};
    EXPECT_EQ(lstat(readme_hashed_socket(dir, pipe).c_str(), &st), 0) << readme_hashed_socket(dir, pipe);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    server->signal(SIGTERM);
    server->finish();
}

}  // namespace
