// One server command runs the whole transfer: the server starts the client
// itself, as an independent process with the pipe name as its command line.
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

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace {

using testing_support::binary;
using testing_support::Child;
using testing_support::ChildOptions;
using testing_support::pattern;

using testing_support::eventually;
using testing_support::children_of;
using testing_support::read_text;

using ClientSession = testing_support::ScratchDirectory;

TEST_F(ClientSession, OneServerCommandRunsTheWholeTransfer)
{
    std::string client = make_recording_client();
    for (std::size_t size : {std::size_t{0}, std::size_t{8193}, std::size_t{1} << 20}) {
        make_file("with blank.bin", pattern(size));
        std::string pipe = unique_pipe_name("whole");
        // Given in quotes, as a user types it.
        auto shell = std::make_unique<Child>(
            std::vector<std::string>{"/bin/sh", "-c", "exec '" + binary("server") + "' '" + pipe +
                                                         "' \"with blank.bin\" '" + client + "'"},
            ChildOptions{{}, dir_});
        int status = shell->finish(std::chrono::seconds(20));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << size << " bytes: " << shell->out();
        const std::string& out = shell->out();
        EXPECT_TRUE(testing_support::has_lines_in_order(
            out, {"SERVER: Starting the Client Process", "SERVER: Set DosConnectNPipe()", "SERVER: Done!"}))
            << out;
        EXPECT_NE(out.find("SERVER: Done!\n"), std::string::npos) << out;
        EXPECT_NE(out.find("CLIENT: File to transfer is with blank.bin \r\n"), std::string::npos) << out;
        EXPECT_NE(out.find("CLIENT: Done! " + std::to_string(size) + " Bytes were transferred by the pipe \r\n"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(eventually([&] { return read_text(dir_ + "/status") == "0\n"; })) << read_text(dir_ + "/status");
        EXPECT_EQ(read_text(dir_ + "/args"), "1\n" + pipe + "\n") << "exactly the pipe name, nothing added";
        unlink((dir_ + "/status").c_str());
    }
}

TEST_F(ClientSession, TheClientInheritsNoDescriptorOfTheServerAndReadsNothing)
{
    std::string client = make_recording_client();
    make_file("f", "x");
    auto server = start_server_in_scratch(unique_pipe_name("fds"), "f", client);
    EXPECT_EQ(server->finish(), 0) << server->out();
    // Waits for a status of whatever value, as a sign that the recording is finished, before the
    // list of descriptors is read once.
    ASSERT_TRUE(eventually([&] { return !read_text(dir_ + "/status").empty(); }));
    std::string fds = read_text(dir_ + "/fds");
    // Linux shows a socket descriptor as a link to "socket:[number]". The two searches that must
    // find nothing would also pass on an empty list; the third, which must find descriptor 0,
    // rules that out.
    EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
    EXPECT_EQ(fds.find(".lock"), std::string::npos) << fds;
    EXPECT_NE(fds.find(" 0 -> /dev/null"), std::string::npos) << fds;
}

// Where the kernel has no close_range (before 5.9, or a container's profile
// denies it), every descriptor still goes, one given above a soft limit
// lowered since among them.
TEST_F(ClientSession, WithoutCloseRangeTheClientStillInheritsNoDescriptor)
{
    std::string client = make_recording_client();
    make_file("f", "x");
    std::vector<std::string> server = testing_support::with_call_denied(
        {SYS_close_range, -1, 0, ENOSYS}, {binary("server"), unique_pipe_name("fds"), "f", client});
    server.insert(server.begin(), {"/bin/bash", "-c", "exec 5000</dev/null; ulimit -Sn 100; exec \"$@\"", "bash"});
    Child run(server, ChildOptions{{}, dir_});
    EXPECT_EQ(run.finish(), 0) << run.out();
    ASSERT_TRUE(eventually([&] { return !read_text(dir_ + "/status").empty(); }));
    std::string fds = read_text(dir_ + "/fds");
    EXPECT_EQ(fds.find(" 5000 -> "), std::string::npos) << fds;
    EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
    EXPECT_EQ(fds.find(".lock"), std::string::npos) << fds;
}

// What the server's standard input is, when it starts its client.
enum class ServerInput { kPipe, kTerminal };
struct InputCase {
    const char* name;
    ServerInput input;
};

class ClientSessionInput : public ClientSession, public testing::WithParamInterface<InputCase> {};

// The client reads /dev/null, never what the user types to the server or
// pipes into it.
TEST_P(ClientSessionInput, IsDevNullWhateverTheServersIs)
{
    std::string client = make_recording_client();
    make_file("f", "x");
    std::string input = "printf 'typed\\n' | ";
    int terminal = -1;
    if (GetParam().input == ServerInput::kTerminal) {
        terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(terminal, 0);
        ASSERT_EQ(grantpt(terminal), 0);
        ASSERT_EQ(unlockpt(terminal), 0);
        input = std::string("exec < ") + ptsname(terminal) + "; ";
    }
    Child server({"/bin/sh", "-c", input + "exec \"$@\"", "sh", binary("server"), unique_pipe_name("input"), "f",
                  client},
                 ChildOptions{{}, dir_});
    int status = server.finish();
    if (terminal >= 0) close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server.out();
    ASSERT_TRUE(eventually([&] { return !read_text(dir_ + "/status").empty(); }));
    std::string fds = read_text(dir_ + "/fds");
    EXPECT_NE(fds.find(" 0 -> /dev/null"), std::string::npos) << fds;
}

INSTANTIATE_TEST_SUITE_P(Input, ClientSessionInput,
                         testing::Values(InputCase{"APipe", ServerInput::kPipe},
                                         InputCase{"ATerminal", ServerInput::kTerminal}),
                         testing_support::ByName());

// A signal that reaches the new process after its start and before its exec
// runs no handler of the server's there: until the exec that process runs
// on the server's memory, and the handler would remove the server's pipe
// files. Held at its setsid, it is sent SIGTERM, which ends it as its
// default does; the server goes on, its files where they were.
TEST_F(ClientSession, ASignalBeforeTheClientsExecLeavesTheServerWhole)
{
    if (!testing_support::have_strace()) GTEST_SKIP() << "needs strace";
    if (testing_support::kThreadSanitized) GTEST_SKIP() << "signal handlers deferred by ThreadSanitizer";
    make_file("f", "x");
    std::string pipe = unique_pipe_name("beforeexec");
    std::string dir;
    npipe::Endpoint endpoint;
    ASSERT_EQ(npipe::pipe_directory(true, &dir), 0);
    ASSERT_EQ(npipe::map_pipe_name(dir, pipe, &endpoint), 0);
    Child server({"/usr/bin/strace", "-f", "-o", "/dev/null", "-e", "trace=setsid", "-e",
                  "inject=setsid:delay_enter=1000000", binary("server"), pipe, "f", binary("client")},
                 testing_support::traced_options(dir_));
    testing_support::FoundProcess traced = testing_support::traced_by(server.pid());
    ASSERT_TRUE(traced.found()) << server.out();
    testing_support::FoundProcess starting;
    ASSERT_TRUE(eventually([&] {
        for (pid_t child : children_of(traced.pid())) {
            if (testing_support::held_in(child, SYS_setsid)) starting = testing_support::FoundProcess(child, traced.pid());
        }
        return starting.found();
    })) << server.out();
    ASSERT_TRUE(starting.signal(SIGTERM));
    ASSERT_TRUE(server.wait_for_output("SERVER: Set DosConnectNPipe()\n")) << server.out();
    struct stat st {};
    EXPECT_EQ(lstat(endpoint.socket_path.c_str(), &st), 0) << "the socket was removed";
    EXPECT_EQ(lstat(endpoint.lock_path.c_str(), &st), 0) << "the lock file was removed";
    ASSERT_TRUE(traced.signal(SIGTERM));
    server.finish(std::chrono::seconds(20));
    EXPECT_FALSE(server.timed_out()) << server.out();
    EXPECT_NE(lstat(endpoint.socket_path.c_str(), &st), 0) << "the server's end left its socket";
    EXPECT_NE(lstat(endpoint.lock_path.c_str(), &st), 0) << "the server's end left its lock file";
}

TEST_F(ClientSession, TheClientOutlivesTheServerInASessionOfItsOwn)
{
    std::string client = make_recording_client();
    // Must exist before the server starts. Opening a FIFO for reading blocks until a writer comes,
    // which keeps the recording client alive after the transfer until the test lets it go.
    ASSERT_EQ(mkfifo((dir_ + "/hold").c_str(), 0600), 0);
    make_file("f", pattern(50000));
    auto server = start_server_in_scratch(unique_pipe_name("outlive"), "f", client);
    EXPECT_EQ(server->finish(), 0) << server->out();
    ASSERT_TRUE(eventually([&] { return read_text(dir_ + "/status") == "0\n"; }));

    // An empty pid file gives 0 here. FoundProcess takes no number below 2, so found() is then
    // false and the check fails instead of looking at some other process.
    pid_t session = static_cast<pid_t>(std::atol(read_text(dir_ + "/pid").c_str()));
    testing_support::FoundProcess wrapper(session);
    EXPECT_TRUE(wrapper.found() && !wrapper.ended()) << "still running after the server's end";
    EXPECT_EQ(getsid(session), session) << "leads a session of its own";
    EXPECT_NE(getpgid(session), getpgid(0)) << "outside the process group a Ctrl-C reaches";
    // Opening for writing waits until the other side has the FIFO open. The temporary stream
    // flushes and closes at the end of the statement, and the file "survived" can then appear.
    std::ofstream(dir_ + "/hold") << "go\n";
    EXPECT_TRUE(eventually([&] { return read_text(dir_ + "/survived") == "yes\n"; }));
}

TEST_F(ClientSession, AClientThatEndsFirstLeavesNoZombie)
{
    // The server reaps in its SIGCHLD handler, which ThreadSanitizer holds
    // back until the server's next call into the C library it intercepts:
    // the wait for the client is not one of them.
    if (testing_support::kThreadSanitized) GTEST_SKIP() << "signal handlers deferred by ThreadSanitizer";
    // /bin/true starts and ends without opening the pipe: the server waits on.
    auto server = start_server_in_scratch(unique_pipe_name("zombie"), "f", "/bin/true");
    // The server prints this after it has started the client. Without the wait, the empty list of
    // children below could just mean that nothing had been started yet.
    ASSERT_TRUE(server->wait_for_output("SERVER: Set DosConnectNPipe()\n"));
    EXPECT_TRUE(eventually([&] { return children_of(server->pid()).empty(); }))
        << "the ended session was not reaped";
    EXPECT_TRUE(server->running());
    // Sent to the server alone, not to its group. The server has to die of the signal itself: an
    // exit with a code, even a failing one, would not satisfy WIFSIGNALED.
    server->signal(SIGINT);
    int status = server->finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
}

TEST_F(ClientSession, APipeNameWithABlankReachesTheClientAsTwoWords)
{
    std::string pipe = unique_pipe_name("two words");
    make_file("f", "x");
    // The real client is started directly, because its own complaint about the number of arguments
    // is what shows that the blank split the name.
    auto server = start_server_in_scratch(pipe, "f", binary("client"));
    // The next check searches the output without waiting, so it relies on the client printing that
    // line before this one. Both strings must match the client's output byte for byte, spelling
    // included.
    ASSERT_TRUE(server->wait_for_output("specified on the commnad line.\r\n")) << server->out();
    EXPECT_NE(server->out().find("CLIENT ERROR: Invalid number of arguements. Pipe Name must be\r\n"),
              std::string::npos);
    EXPECT_TRUE(server->running()) << "the server keeps waiting for a client";
    server->signal(SIGTERM);
    server->finish();
}

// Before its exec the client's process sets back to their default only the
// signals the layer handles (and SIGPIPE), not every signal there is after
// asking about each: counted in its system calls between its start and its
// exec, under strace. The server sets each handler in one call, not after
// asking first: seen in its calls before its vfork.
TEST_F(ClientSession, TheClientsStartSetsBackOnlyTheLayersHandlers)
{
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace";
    // ThreadSanitizer turns the vfork into a fork, whose child runs on a copy.
    if (testing_support::kThreadSanitized) GTEST_SKIP() << "no vfork under ThreadSanitizer";
    make_file("f", "x");
    ChildOptions traced{{}, dir_};
    // The leak check of a sanitized build cannot run under a tracer.
    const char* asan = std::getenv("ASAN_OPTIONS");
    traced.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    const std::string trace = dir_ + "/trace";
    Child server({"/usr/bin/strace", "-f", "-o", trace, "-e", "trace=rt_sigaction,vfork,execve", "-e", "signal=none",
                  binary("server"), unique_pipe_name("walk"), "f", binary("client")},
                 traced);
    ASSERT_EQ(server.finish(), 0) << server.out();

    // strace -f starts each line with the process's id; the new one's is
    // what the server's vfork returned.
    const std::string calls = read_text(trace);
    std::smatch started;
    ASSERT_TRUE(std::regex_search(calls, started, std::regex("vfork(\\(\\)|.*resumed>\\)) += ([0-9]+)")))
        << calls;
    const std::string child = started[2];
    // Each signal the server left with a handler before it started the
    // client (a handler set and put back is not), and each the new process
    // set back before its exec.
    std::set<std::string> handled, set_back;
    std::map<std::string, std::string> left;
    const std::regex action("rt_sigaction\\((SIG[A-Z0-9_+]+), \\{sa_handler=(0x|SIG_DFL|SIG_IGN)");
    const std::regex query("rt_sigaction\\((SIG[A-Z0-9_+]+), NULL,");
    std::istringstream lines(calls);
    std::string line;
    int child_calls = 0;
    std::set<std::string> asked;  // by the server, with no action given
    bool exec_seen = false;
    while (!exec_seen && std::getline(lines, line)) {
        const bool in_child = line.rfind(child + " ", 0) == 0;
        exec_seen = in_child && line.find("execve(") != std::string::npos;
        std::smatch m;
        if (!in_child && std::regex_search(line, m, query)) asked.insert(m[1]);
        if (!std::regex_search(line, m, action)) continue;
        if (in_child) {
            ++child_calls;
            if (m[2] == "SIG_DFL") set_back.insert(m[1]);
        } else {
            left[m[1]] = m[2];
        }
    }
    for (const auto& [sig, how] : left)
        if (how == "0x") handled.insert(sig);
    ASSERT_TRUE(exec_seen) << calls;
    set_back.erase("SIGPIPE");
    // AddressSanitizer's runtime catches these faults itself; those handlers
    // are its own, not the layer's, and a fault before the exec is its to report.
    if (testing_support::kAddressSanitized)
        for (const char* own : {"SIGSEGV", "SIGBUS", "SIGFPE"}) handled.erase(own);
    EXPECT_FALSE(handled.empty()) << calls;
    EXPECT_EQ(set_back, handled) << "no handler of the server's may run in the new process before its exec";
    EXPECT_LE(child_calls, NSIG / 2) << "asked after every signal\n" << calls;
    // Each handler is set in one call, which returns what was there: the
    // server asks first about none of the signals it handles.
    std::set<std::string> asked_first;
    for (const std::string& sig : handled)
        if (asked.count(sig) != 0) asked_first.insert(sig);
    EXPECT_TRUE(asked_first.empty()) << asked_first.size() << " asked before they were set\n" << calls;
}

// One row of the table: name becomes the end of the test's name, program is looked up in the
// scratch directory, and code is the number as the server prints it.
struct RefusedCase {
    const char* name;
    const char* program;  // "missing", "dir", "plain" (not executable) or "garbage" (no format)
    const char* code;
};

class ClientSessionRefused : public ClientSession, public testing::WithParamInterface<RefusedCase> {};

TEST_P(ClientSessionRefused, EndsTheRunWithTheCodeAndNoLineBreak)
{
    // Each case prepares all three entries and starts just the one it names; "missing" is never
    // created.
    mkdir((dir_ + "/dir").c_str(), 0700);
    make_file("plain", "#!/bin/sh\n");
    std::string garbage = make_file("garbage", std::string("\x01\x02\x03\x04 not a program"));
    // With execute permission granted, what remains to refuse is the content, which starts with
    // neither "#!" nor an ELF header.
    chmod(garbage.c_str(), 0755);
    std::string pipe = unique_pipe_name("refused");
    auto server = start_server_in_scratch(pipe, "f", dir_ + "/" + GetParam().program);
    int status = server->finish();
    // Compares the whole of standard output, so a line break after the code would fail: the
    // "missing" case must end in "return code = 2".
    EXPECT_EQ(server->out(), "Starting the SERVER Process\n"
                             "SERVER: Pipe " + pipe + " was created successfully and is now ready for use.\n"
                             "SERVER: Starting the Client Process\n"
                             "DosStartSession ERROR: return code = " + std::string(GetParam().code));
    // An exit status keeps eight bits, so a return of -1 also arrives as 255.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255);
}

// A directory and a file without execute permission share code 5; the other two cases have codes
// of their own.
INSTANTIATE_TEST_SUITE_P(Programs, ClientSessionRefused,
                         testing::Values(RefusedCase{"Missing", "missing", "2"}, RefusedCase{"ADirectory", "dir", "5"},
                                         RefusedCase{"NotExecutable", "plain", "5"}, RefusedCase{"NotAProgram", "garbage", "193"}),
                         testing_support::ByName{});

}  // namespace
