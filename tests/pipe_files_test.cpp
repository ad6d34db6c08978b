// A server's pipe files (its socket and lock file): they go at every end it
// can see, whatever signals come and whenever, a kill it cannot see leaves
// them for the next server, and whatever stands in their place is replaced
// when it safely can be, by exactly one of the servers racing for the name.
#include "case_name.h"
#include "child.h"
#include "denied_calls.h"
#include "npipe.h"
#include "pipe_directory.h"
#include "pipe_path.h"
#include "process.h"
#include "sanitizers.h"
#include "traced.h"
#include "transfer_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using testing_support::binary;
using testing_support::Child;
using testing_support::ChildOptions;
using testing_support::eventually;
using testing_support::pattern;
using testing_support::read_text;
using testing_support::have_strace;
using testing_support::held_at;
using testing_support::traced_by;
using testing_support::traced_options;
using testing_support::wait_until_held_in;

constexpr unsigned long long kLargestFile = 4294967295ULL;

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

bool killed_by(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }

// A socket file with nobody listening, as a dead process leaves one.
void plant_socket(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
    close(fd);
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

using PipeFiles = testing_support::ScratchDirectory;

// What the server starts as its client.
enum class Start { kClient, kNoSuchProgram, kTrue };
// When the signal comes.
enum class Moment { kNone, kCreate, kWaitingForTheClient, kMidData, kExitCleanup };
constexpr int kStorm = -1;  // copies until the process has ended

struct EndingCase {
    const char* name;
    const char* file;  // "f" (20000 bytes), "huge" (the largest file) or "missing"
    Start start;
    Moment moment;
    int sig;
    int copies;    // sent back to back (kStorm: until it ends)
    bool ignored;  // the server is started with `sig` ignored, which must stay so
    int exit_code;  // how it ends: a status, or -1 for by `sig` itself
    bool blocked = false;  // the server is started with every signal blocked, as some supervisors leave them
};

// Every signal blocked in this thread while a process is started, which
// inherits that; this thread's own mask back after, however the start went.
class EverySignalBlocked {
public:
    explicit EverySignalBlocked(bool block)
    {
        sigset_t all;
        sigfillset(&all);
        blocked_ = block && pthread_sigmask(SIG_BLOCK, &all, &before_) == 0;
    }
    ~EverySignalBlocked()
    {
        if (blocked_) pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    EverySignalBlocked(const EverySignalBlocked&) = delete;
    EverySignalBlocked& operator=(const EverySignalBlocked&) = delete;

private:
    sigset_t before_ {};
    bool blocked_ = false;
};

constexpr int kHoldUs = 3000000;

// A burst's second copy must land in a window of microseconds to do harm;
// a few rounds of each make that likely.
constexpr int kBurstRounds = 8;

class PipeFilesAfterTheEnd : public PipeFiles, public testing::WithParamInterface<EndingCase> {
protected:
    std::unique_ptr<Child> start(const std::string& pipe, const EndingCase& c)
    {
        std::string client = c.start == Start::kClient          ? binary("client")
                             : c.start == Start::kNoSuchProgram ? dir_ + "/no-such-client"
                                                                : "/bin/true";
        std::vector<std::string> argv = {binary("server"), pipe, c.file, client};
        // Held at the socket's listen, in the midst of the create, or as it
        // removes the socket, the first of its two files at its end.
        if (c.moment == Moment::kCreate) argv = held_at("listen", "", kHoldUs, argv);
        if (c.moment == Moment::kExitCleanup) argv = held_at("unlink", endpoint_of(pipe).socket_path, kHoldUs, argv);
        if (c.ignored) {
            argv = {"/bin/sh", "-c", "trap '' " + std::string(sigabbrev_np(c.sig)) + "; exec \"$@\"", "sh",
                    binary("server"), pipe, c.file, client};
        }
        EverySignalBlocked blocked(c.blocked);
        return std::make_unique<Child>(argv, traced_options(dir_));
    }

    static void send(const testing_support::FoundProcess& target, const EndingCase& c)
    {
        if (c.copies == kStorm) {
            for (int i = 0; i < 100000 && !target.ended(); ++i) {
                for (int k = 0; k < 20; ++k) target.signal(c.sig);
            }
            return;
        }
        for (int k = 0; k < c.copies; ++k) target.signal(c.sig);
    }
};

TEST_P(PipeFilesAfterTheEnd, GoWithTheServer)
{
    const EndingCase& c = GetParam();
    bool traced = c.moment == Moment::kCreate || c.moment == Moment::kExitCleanup;
    if (traced && !have_strace()) GTEST_SKIP() << "needs strace";
    make_file("f", pattern(20000));
    if (std::string(c.file) == "huge") {
        ASSERT_EQ(truncate(make_file("huge", "").c_str(), static_cast<off_t>(kLargestFile)), 0);
    }
    // ThreadSanitizer runs a handler only at the program's next call into
    // the C library that it intercepts: mid-data the server can make none
    // for seconds, and its wait for the client is not one (a SIGHUP there
    // once went unhandled for the test's whole minute).
    if ((c.moment == Moment::kMidData || c.moment == Moment::kWaitingForTheClient) &&
        testing_support::kThreadSanitized)
        GTEST_SKIP() << "signal handlers deferred by ThreadSanitizer";
    int rounds = c.moment == Moment::kMidData ? kBurstRounds : 1;
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        std::string pipe = unique_pipe_name(std::string("files_") + c.name);
        npipe::Endpoint endpoint = endpoint_of(pipe);
        auto server = start(pipe, c);
        testing_support::FoundProcess target =
            traced ? traced_by(server->pid()) : testing_support::FoundProcess(server->pid(), getpid());
        ASSERT_TRUE(target.found()) << "the server was not found\n" << server->out();
        pid_t pid = target.pid();
        switch (c.moment) {
        case Moment::kNone: break;
        case Moment::kCreate:
            ASSERT_TRUE(wait_until_held_in(pid, SYS_listen)) << server->out();
            send(target, c);
            break;
        case Moment::kWaitingForTheClient:
            ASSERT_TRUE(server->wait_for_output("SERVER: Set DosConnectNPipe()\n")) << server->out();
            EXPECT_TRUE(exists(endpoint.socket_path) && exists(endpoint.lock_path));
            send(target, c);
            // An ignored signal changed nothing: the pipe still serves a client.
            if (c.ignored) {
                EXPECT_EQ(testing_support::receive_all(pipe), testing_support::expected_stream("f", pattern(20000)));
            }
            break;
        case Moment::kMidData:
            ASSERT_TRUE(server->wait_for_output("CLIENT: Size of file to transfer in bytes is 4294967295 \r\n"))
                << server->out();
            send(target, c);
            break;
        case Moment::kExitCleanup:
            ASSERT_TRUE(server->wait_for_output("SERVER: Done!\n")) << server->out();
            ASSERT_TRUE(wait_until_held_in(pid, SYS_unlink)) << "the server ended before its cleanup";
            send(target, c);
            break;
        }
        int status = server->finish();
        if (c.exit_code < 0) {
            EXPECT_TRUE(killed_by(status, c.sig)) << "round " << round << ", status " << status << "\n" << server->out();
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_code) << status << "\n" << server->out();
        }
        EXPECT_FALSE(exists(endpoint.socket_path)) << "round " << round << ": " << endpoint.socket_path;
        EXPECT_FALSE(exists(endpoint.lock_path)) << "round " << round << ": " << endpoint.lock_path;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, PipeFilesAfterTheEnd,
    testing::Values(
        EndingCase{"Done", "f", Start::kClient, Moment::kNone, 0, 0, false, 0},
        EndingCase{"FileMissing", "missing", Start::kClient, Moment::kNone, 0, 0, false, 255},
        EndingCase{"ClientCannotStart", "f", Start::kNoSuchProgram, Moment::kNone, 0, 0, false, 255},
        EndingCase{"Sigint", "f", Start::kTrue, Moment::kWaitingForTheClient, SIGINT, 1, false, -1},
        EndingCase{"Sigterm", "f", Start::kTrue, Moment::kWaitingForTheClient, SIGTERM, 1, false, -1},
        EndingCase{"Sighup", "f", Start::kTrue, Moment::kWaitingForTheClient, SIGHUP, 1, false, -1},
        EndingCase{"Sigusr1", "f", Start::kTrue, Moment::kWaitingForTheClient, SIGUSR1, 1, false, -1},
        EndingCase{"Sigalrm", "f", Start::kTrue, Moment::kWaitingForTheClient, SIGALRM, 1, false, -1},
        EndingCase{"Sigusr1IgnoredAtStartStaysIgnored", "f", Start::kTrue, Moment::kWaitingForTheClient, SIGUSR1, 3,
                   true, 0},
        EndingCase{"SigintBlockedAtStart", "f", Start::kTrue, Moment::kWaitingForTheClient, SIGINT, 1, false, -1, true},
        EndingCase{"SigtermBlockedAtStart", "f", Start::kTrue, Moment::kWaitingForTheClient, SIGTERM, 1, false, -1, true},
        EndingCase{"SighupBlockedAtStart", "f", Start::kTrue, Moment::kWaitingForTheClient, SIGHUP, 1, false, -1, true},
        EndingCase{"SigtermIgnoredAndBlockedAtStartStaysIgnored", "f", Start::kTrue, Moment::kWaitingForTheClient,
                   SIGTERM, 3, true, 0, true},
        EndingCase{"TwoSighupsMidData", "huge", Start::kClient, Moment::kMidData, SIGHUP, 2, false, -1},
        EndingCase{"FiveSigtermsMidData", "huge", Start::kClient, Moment::kMidData, SIGTERM, 5, false, -1},
        EndingCase{"SigintStormMidData", "huge", Start::kClient, Moment::kMidData, SIGINT, kStorm, false, -1},
        EndingCase{"SigtermDuringTheCreate", "f", Start::kTrue, Moment::kCreate, SIGTERM, 1, false, -1},
        EndingCase{"SigtermDuringTheExitCleanup", "f", Start::kClient, Moment::kExitCleanup, SIGTERM, 1, false, -1}),
    testing_support::ByName());

// A stack limit this small runs out in some runs once the pipe is made, as
// the client is being started, and in others earlier or not at all (where it
// runs out moves with the start's random layout): many rounds over a span of
// limits, so that some end by SIGSEGV with the files made. The handler that
// removes them must not need the stack that ran out, and the stack must not
// run out where the C library has every signal blocked. The span is gone
// over again while no run has run out there: once missed it in about one
// test of 25.
TEST_F(PipeFiles, GoWhenTheStackRunsOut)
{
    if (testing_support::kAddressSanitized || testing_support::kThreadSanitized)
        GTEST_SKIP() << "the sanitizers' runtime needs more stack than this";
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "needs prlimit";
    make_file("f", "x");
    int overflows_after_the_create = 0;
    for (int span = 0; span < 4 && overflows_after_the_create == 0 && !HasFailure(); ++span) {
        for (int kib = 18; kib <= 34; ++kib) {
            const std::string stack = "--stack=" + std::to_string(kib * 1024);
            for (int round = 0; round < 10 && !HasFailure(); ++round) {
                std::string pipe = unique_pipe_name("stack");
                npipe::Endpoint endpoint = endpoint_of(pipe);
                Child server({"/usr/bin/prlimit", stack, binary("server"), pipe, "f", dir_ + "/no-such-client"},
                             traced_options(dir_));
                int status = server.finish();
                if (killed_by(status, SIGSEGV) && server.out().find("was created successfully") != std::string::npos)
                    ++overflows_after_the_create;
                EXPECT_FALSE(exists(endpoint.socket_path) || exists(endpoint.lock_path))
                    << stack << ", round " << round << ", status " << status << "\n" << server.out();
            }
        }
    }
    EXPECT_GT(overflows_after_the_create, 0) << "no run ran out of stack once its pipe was made";
}

TEST_F(PipeFiles, AServerKilledOutrightLeavesItsFilesForTheNextOneToReclaim)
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

TEST_F(PipeFiles, ASecondServersFailedCreateLeavesTheLiveServersFilesAlone)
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

// The name's lock cannot be had for a reason other than another server
// holding it (none left, a file system without such locks): the create
// fails with the code and leaves nothing it made. A lock file that was
// there before (a killed server's) is not its to remove.
struct LockRefusedCase {
    const char* name;
    int error;
    const char* code;
    bool lock_file_there_before;
};

class LockRefused : public PipeFiles, public testing::WithParamInterface<LockRefusedCase> {};

TEST_P(LockRefused, TheFailedCreateLeavesNothingItMade)
{
    const LockRefusedCase& c = GetParam();
    std::string pipe = unique_pipe_name("nolock");
    npipe::Endpoint endpoint = endpoint_of(pipe);
    make_file("f", "x");
    if (c.lock_file_there_before) {
        int fd = open(endpoint.lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    Child server(testing_support::with_call_denied({SYS_fcntl, 1, F_OFD_SETLK, c.error},
                                                   {binary("server"), pipe, "f", "/bin/true"}),
                 ChildOptions{{}, dir_});
    int status = server.finish(std::chrono::seconds(20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << "status " << status << "\n" << server.out();
    EXPECT_NE(server.out().find("FATAL: Pipe Create Failed on " + pipe + " with ERROR CODE : " + c.code + "\n"),
              std::string::npos)
        << server.out();
    EXPECT_FALSE(exists(endpoint.socket_path));
    EXPECT_EQ(exists(endpoint.lock_path), c.lock_file_there_before);
    unlink(endpoint.lock_path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Lock, LockRefused,
                         testing::Values(LockRefusedCase{"NoneLeft", ENOLCK, "6e", false},
                                         LockRefusedCase{"NotOnThisFileSystem", EOPNOTSUPP, "6e", false},
                                         LockRefusedCase{"WithAKilledServersLockFileThere", ENOLCK, "6e", true}),
                         testing_support::ByName());

// What may stand in the pipe directory where a pipe's files would be.
enum class Planted {
    kFifoLock,
    kFifoLockAndSocket,
    kLinkToFifo,
    kSocketLinkToALiveSocket,
    kSocketLock,
    kEmptyDirectoryLock,
    kEmptyDirectorySocket,
    kFullDirectoryLock,
    kFullDirectorySocket
};

struct PlantedCase {
    const char* name;
    Planted planted;
    int create_code;  // what the server's create fails with; 0: it replaces what was planted
};

class PlantedFiles : public PipeFiles, public testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedFiles, ALoneClientEndsAtOnceAndAServerReplacesWhatItSafelyCan)
{
    const PlantedCase& c = GetParam();
    std::string pipe = unique_pipe_name(std::string("planted_") + c.name);
    npipe::Endpoint endpoint = endpoint_of(pipe);
    std::string kept;  // a file that must survive, inside a planted directory
    int outside = -1;  // a socket outside the pipe directory that someone listens on
    switch (c.planted) {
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
    case Planted::kSocketLock: plant_socket(endpoint.lock_path); break;
    case Planted::kEmptyDirectoryLock: ASSERT_EQ(mkdir(endpoint.lock_path.c_str(), 0700), 0); break;
    case Planted::kEmptyDirectorySocket: ASSERT_EQ(mkdir(endpoint.socket_path.c_str(), 0700), 0); break;
    case Planted::kFullDirectoryLock:
    case Planted::kFullDirectorySocket: {
        const std::string& at = c.planted == Planted::kFullDirectoryLock ? endpoint.lock_path : endpoint.socket_path;
        ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
        kept = at + "/kept";
        ASSERT_EQ(close(open(kept.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
        break;
    }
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
    int status = server->finish();
    if (c.create_code == 0) {
        EXPECT_EQ(status, 0) << server->out();
        EXPECT_FALSE(exists(endpoint.socket_path) || exists(endpoint.lock_path));
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
        char code[8];
        std::snprintf(code, sizeof(code), "%x", c.create_code);
        EXPECT_NE(server->out().find("FATAL: Pipe Create Failed on " + pipe + " with ERROR CODE : " + code + "\n"),
                  std::string::npos)
            << server->out();
        EXPECT_TRUE(exists(kept)) << "a directory's contents are never removed";
        EXPECT_FALSE(c.planted == Planted::kFullDirectorySocket && exists(endpoint.lock_path))
            << "a failed create leaves no lock file";
        (void)std::system(("rm -rf '" + endpoint.lock_path + "' '" + endpoint.socket_path + "'").c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Planted, PlantedFiles,
                         testing::Values(PlantedCase{"FifoLock", Planted::kFifoLock, 0},
                                         PlantedCase{"FifoLockAndSocket", Planted::kFifoLockAndSocket, 0},
                                         PlantedCase{"LinkToAFifo", Planted::kLinkToFifo, 0},
                                         PlantedCase{"SocketLinkToALiveSocket", Planted::kSocketLinkToALiveSocket, 0},
                                         PlantedCase{"SocketLock", Planted::kSocketLock, 0},
                                         PlantedCase{"EmptyDirectoryLock", Planted::kEmptyDirectoryLock, 0},
                                         PlantedCase{"EmptyDirectorySocket", Planted::kEmptyDirectorySocket, 0},
                                         PlantedCase{"FullDirectoryLock", Planted::kFullDirectoryLock, 5},
                                         PlantedCase{"FullDirectorySocket", Planted::kFullDirectorySocket, 5}),
                         testing_support::ByName());

// Two servers race to replace what was planted at the lock file's path: the
// first is held just as it removes it, the second comes then. Exactly one
// may hold the name, and its lock file must stay in place.
class PlantedRace : public PipeFiles, public testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedRace, LeavesExactlyOneServerHoldingTheName)
{
    if (!have_strace()) GTEST_SKIP() << "needs strace";
    const PlantedCase& c = GetParam();
    std::string pipe = unique_pipe_name(std::string("race_") + c.name);
    npipe::Endpoint endpoint = endpoint_of(pipe);
    switch (c.planted) {
    case Planted::kLinkToFifo: ASSERT_EQ(symlink((dir_ + "/nowhere").c_str(), endpoint.lock_path.c_str()), 0); break;
    case Planted::kFifoLock: ASSERT_EQ(mkfifo(endpoint.lock_path.c_str(), 0600), 0); break;
    default: plant_socket(endpoint.lock_path); break;
    }
    std::string content = pattern(12000);
    make_file("f", content);
    ChildOptions options = traced_options(dir_);
    // Held as long as the other traced rows: on a loaded machine a shorter hold
    // can pass before this test has even looked.
    Child first(held_at("unlink", endpoint.lock_path, kHoldUs, {binary("server"), pipe, "f", "/bin/true"}), options);
    pid_t traced = traced_by(first.pid()).pid();
    ASSERT_GT(traced, 1) << "the traced server was not found\n" << first.out();
    ASSERT_TRUE(wait_until_held_in(traced, SYS_unlink))
        << "not seen held at its unlink; /proc says: " << read_text("/proc/" + std::to_string(traced) + "/syscall")
        << "\n" << first.out();
    Child second({binary("server"), pipe, "f", "/bin/true"}, options);

    bool first_holds = first.wait_for_output("SERVER: Set DosConnectNPipe()\n");
    bool second_holds = second.wait_for_output("SERVER: Set DosConnectNPipe()\n");
    EXPECT_NE(first_holds, second_holds) << first.out() << "\n" << second.out();
    Child& winner = first_holds ? first : second;
    Child& loser = first_holds ? second : first;
    if (first_holds != second_holds) {
        EXPECT_EQ(testing_support::receive_all(pipe), testing_support::expected_stream("f", content));
        EXPECT_EQ(winner.finish(), 0) << winner.out();
        EXPECT_TRUE(WIFEXITED(loser.finish()));
        EXPECT_NE(loser.out().find("ERROR CODE : e7\n"), std::string::npos) << loser.out();
    }
    // One still waiting for a client (the case failed) is ended as a user would.
    for (Child* server : {&first, &second}) {
        if (server->running()) server->signal(SIGTERM);
        server->finish(std::chrono::seconds(10));
    }
}

INSTANTIATE_TEST_SUITE_P(Planted, PlantedRace,
                         testing::Values(PlantedCase{"Link", Planted::kLinkToFifo, 0},
                                         PlantedCase{"Fifo", Planted::kFifoLock, 0},
                                         PlantedCase{"Socket", Planted::kSocketLock, 0}),
                         testing_support::ByName());

}  // namespace
