// What the programs leave behind and pass on: descriptors the client
// inherits, pipe files after a server ends, a standard output closed early,
// whatever stands in the pipe directory in place of a pipe's files, and the
// README's rule for where a pipe lives.
#include "child.h"
#include "npipe.h"
#include "pipe_name.h"
#include "transfer_fixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using testing_support::binary;
using testing_support::Child;
using testing_support::ChildOptions;
using testing_support::eventually;
using testing_support::pattern;
using testing_support::read_text;

npipe::Endpoint endpoint_of(const std::string& pipe)
{
    std::string dir;
    npipe::Endpoint endpoint;
    EXPECT_EQ(npipe::pipe_directory(true, &dir), 0);
    EXPECT_EQ(npipe::map_pipe_name(dir, pipe, &endpoint), 0);
    return endpoint;
}

bool exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// A non-blocking socket listening at `path`, or -1.
int listening_socket(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 4) != 0)) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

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

enum class Ending { kDone, kFileMissing, kClientCannotStart, kSigint, kSigterm, kSighup };

struct EndingCase {
    const char* name;
    Ending ending;
};

class PipeFilesAfterTheEnd : public Hygiene, public testing::WithParamInterface<EndingCase> {};

TEST_P(PipeFilesAfterTheEnd, GoWithTheServer)
{
    const Ending ending = GetParam().ending;
    std::string pipe = unique_pipe_name(std::string("files_") + GetParam().name);
    npipe::Endpoint endpoint = endpoint_of(pipe);
    make_file("f", pattern(20000));
    std::string file = ending == Ending::kFileMissing ? "missing" : "f";
    std::string client = ending == Ending::kClientCannotStart ? dir_ + "/no-such-client"
                         : ending >= Ending::kSigint          ? "/bin/true"
                                                              : binary("client");
    auto server = start_server_in_scratch(pipe, file, client);
    int sig = ending == Ending::kSigint ? SIGINT : ending == Ending::kSigterm ? SIGTERM : SIGHUP;
    if (ending >= Ending::kSigint) {
        ASSERT_TRUE(server->wait_for_output("SERVER: Set DosConnectNPipe()\n")) << server->out();
        EXPECT_TRUE(exists(endpoint.socket_path) && exists(endpoint.lock_path));
        server->signal(sig);
    }
    int status = server->finish();
    switch (ending) {
    case Ending::kDone: EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server->out(); break;
    case Ending::kFileMissing:
    case Ending::kClientCannotStart:
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << server->out();
        break;
    default: EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status; break;
    }
    EXPECT_FALSE(exists(endpoint.socket_path)) << endpoint.socket_path;
    EXPECT_FALSE(exists(endpoint.lock_path)) << endpoint.lock_path;
}

INSTANTIATE_TEST_SUITE_P(Hygiene, PipeFilesAfterTheEnd,
                         testing::Values(EndingCase{"Done", Ending::kDone},
                                         EndingCase{"FileMissing", Ending::kFileMissing},
                                         EndingCase{"ClientCannotStart", Ending::kClientCannotStart},
                                         EndingCase{"Sigint", Ending::kSigint}, EndingCase{"Sigterm", Ending::kSigterm},
                                         EndingCase{"Sighup", Ending::kSighup}),
                         [](const testing::TestParamInfo<EndingCase>& case_info) { return case_info.param.name; });

TEST_F(Hygiene, AServerKilledOutrightLeavesItsFilesForTheNextOneToReclaim)
{
    std::string pipe = unique_pipe_name("kill9");
    npipe::Endpoint endpoint = endpoint_of(pipe);
    make_file("f", "x");
    auto first = start_server_in_scratch(pipe, "f", "/bin/true");
    ASSERT_TRUE(first->wait_for_output("SERVER: Set DosConnectNPipe()\n"));
    first->signal(SIGKILL);
    first->finish();
    EXPECT_TRUE(exists(endpoint.socket_path) && exists(endpoint.lock_path));

    auto second = start_server_in_scratch(pipe, "f", binary("client"));
    EXPECT_EQ(second->finish(), 0) << second->out();
    EXPECT_FALSE(exists(endpoint.socket_path) || exists(endpoint.lock_path));
}

TEST_F(Hygiene, ASecondServersFailedCreateLeavesTheLiveServersFilesAlone)
{
    std::string pipe = unique_pipe_name("live");
    npipe::Endpoint endpoint = endpoint_of(pipe);
    std::string content = pattern(30000);
    make_file("f", content);
    auto live = start_server_in_scratch(pipe, "f", "/bin/true");
    ASSERT_TRUE(live->wait_for_output("SERVER: Set DosConnectNPipe()\n"));

    auto second = start_server_in_scratch(pipe, "f", binary("client"));
    EXPECT_NE(second->finish(), 0);
    EXPECT_NE(second->out().find("ERROR CODE : e7"), std::string::npos) << second->out();
    EXPECT_TRUE(exists(endpoint.socket_path) && exists(endpoint.lock_path));

    EXPECT_EQ(testing_support::receive_all(pipe), testing_support::expected_stream("f", content));
    EXPECT_EQ(live->finish(), 0) << live->out();
}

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

// What may stand in the pipe directory where a pipe's files would be.
enum class Planted { kFifoLock, kFifoLockAndSocket, kLinkToFifo, kSocketLinkToALiveSocket };

struct PlantedCase {
    const char* name;
    Planted planted;
};

class PlantedFiles : public Hygiene, public testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedFiles, ALoneClientEndsAtOnceAndAServerReclaimsTheName)
{
    std::string pipe = unique_pipe_name(std::string("planted_") + GetParam().name);
    npipe::Endpoint endpoint = endpoint_of(pipe);
    // A socket outside the pipe directory that someone listens on.
    int outside = -1;
    switch (GetParam().planted) {
    case Planted::kFifoLockAndSocket: ASSERT_EQ(mkfifo(endpoint.socket_path.c_str(), 0600), 0); [[fallthrough]];
    case Planted::kFifoLock: ASSERT_EQ(mkfifo(endpoint.lock_path.c_str(), 0600), 0); break;
    case Planted::kLinkToFifo:
        ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
        ASSERT_EQ(symlink((dir_ + "/fifo").c_str(), endpoint.lock_path.c_str()), 0);
        break;
    case Planted::kSocketLinkToALiveSocket:
        outside = listening_socket(dir_ + "/outside.sock");
        ASSERT_GE(outside, 0);
        ASSERT_EQ(symlink((dir_ + "/outside.sock").c_str(), endpoint.socket_path.c_str()), 0);
        break;
    }
    auto lone = testing_support::run({binary("client"), pipe}, {}, std::chrono::seconds(20));
    EXPECT_EQ(lone.exit_code(), 255);
    EXPECT_NE(lone.out.find("CLIENT: Error opening the Pipe in Client \r\nCLIENT: rc = 2 \r\n"), std::string::npos)
        << lone.out;
    if (outside >= 0) {
        EXPECT_LT(accept4(outside, nullptr, nullptr, SOCK_NONBLOCK), 0) << "the client reached the socket outside";
        ::close(outside);
    }

    make_file("f", pattern(9000));
    auto server = start_server_in_scratch(pipe, "f", binary("client"));
    EXPECT_EQ(server->finish(), 0) << server->out();
    EXPECT_FALSE(exists(endpoint.lock_path));
}

INSTANTIATE_TEST_SUITE_P(Hygiene, PlantedFiles,
                         testing::Values(PlantedCase{"FifoLock", Planted::kFifoLock},
                                         PlantedCase{"FifoLockAndSocket", Planted::kFifoLockAndSocket},
                                         PlantedCase{"LinkToAFifo", Planted::kLinkToFifo},
                                         PlantedCase{"SocketLinkToALiveSocket", Planted::kSocketLinkToALiveSocket}),
                         [](const testing::TestParamInfo<PlantedCase>& case_info) { return case_info.param.name; });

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
