// One server command runs the whole transfer: the server starts the client
// itself, as an independent process with the pipe name as its command line.
#include "child.h"
#include "transfer_fixture.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using testing_support::binary;
using testing_support::Child;
using testing_support::ChildOptions;
using testing_support::pattern;

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits, up to a deadline, until `done` holds.
template <typename Condition>
bool eventually(Condition done, std::chrono::seconds limit = std::chrono::seconds(20))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class ClientSession : public testing_support::ScratchDirectory {
protected:
    // A client program that records what it was given and how the real
    // client ended, then (when the FIFO "hold" exists) waits on it.
    std::string make_recording_client()
    {
        std::string script = "#!/bin/sh\n"
                             "cd '" + dir_ + "'\n"
                             "echo $$ > pid\n"
                             "printf '%s\\n' \"$#\" \"$@\" > args\n"
                             "ls -l /proc/$$/fd > fds\n"
                             "'" + binary("client") + "' \"$@\"\n"
                             "echo $? > status\n"
                             "exec > /dev/null 2>&1\n"
                             "if [ -p hold ]; then read line < hold; fi\n"
                             "echo yes > survived\n";
        std::string path = make_file("client.sh", script);
        chmod(path.c_str(), 0755);
        return path;
    }

    std::unique_ptr<Child> start_server(const std::string& pipe, const std::string& file, const std::string& client)
    {
        ChildOptions options;
        options.cwd = dir_;
        return std::make_unique<Child>(std::vector<std::string>{binary("server"), pipe, file, client}, options);
    }
};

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
        int status = shell->finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shell->out();
        const std::string& out = shell->out();
        EXPECT_NE(out.find("SERVER: Starting the Client Process\nSERVER: Set DosConnectNPipe()\n"), std::string::npos)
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
    auto server = start_server(unique_pipe_name("fds"), "f", client);
    EXPECT_EQ(server->finish(), 0) << server->out();
    ASSERT_TRUE(eventually([&] { return !read_text(dir_ + "/status").empty(); }));
    std::string fds = read_text(dir_ + "/fds");
    EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
    EXPECT_EQ(fds.find(".lock"), std::string::npos) << fds;
    EXPECT_NE(fds.find(" 0 -> /dev/null"), std::string::npos) << fds;
}

TEST_F(ClientSession, TheClientOutlivesTheServerInASessionOfItsOwn)
{
    std::string client = make_recording_client();
    ASSERT_EQ(mkfifo((dir_ + "/hold").c_str(), 0600), 0);
    make_file("f", pattern(50000));
    auto server = start_server(unique_pipe_name("outlive"), "f", client);
    EXPECT_EQ(server->finish(), 0) << server->out();
    ASSERT_TRUE(eventually([&] { return read_text(dir_ + "/status") == "0\n"; }));

    pid_t session = static_cast<pid_t>(std::stol(read_text(dir_ + "/pid")));
    EXPECT_EQ(kill(session, 0), 0) << "still running after the server's end";
    EXPECT_EQ(getsid(session), session) << "leads a session of its own";
    EXPECT_NE(getpgid(session), getpgid(0)) << "outside the process group a Ctrl-C reaches";
    std::ofstream(dir_ + "/hold") << "go\n";
    EXPECT_TRUE(eventually([&] { return read_text(dir_ + "/survived") == "yes\n"; }));
}

std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    while (dirent* e = readdir(proc)) {
        std::string stat = read_text(std::string("/proc/") + e->d_name + "/stat");
        std::size_t close_paren = stat.rfind(')');
        if (close_paren == std::string::npos) continue;
        std::istringstream fields(stat.substr(close_paren + 2));
        char state;
        pid_t ppid;
        fields >> state >> ppid;
        if (ppid == parent) found.push_back(static_cast<pid_t>(std::stol(e->d_name)));
    }
    closedir(proc);
    return found;
}

TEST_F(ClientSession, AClientThatEndsFirstLeavesNoZombie)
{
    // /bin/true starts and ends without opening the pipe: the server waits on.
    auto server = start_server(unique_pipe_name("zombie"), "f", "/bin/true");
    ASSERT_TRUE(server->wait_for_output("SERVER: Set DosConnectNPipe()\n"));
    EXPECT_TRUE(eventually([&] { return children_of(server->pid()).empty(); }))
        << "the ended session was not reaped";
    EXPECT_TRUE(server->running());
    server->signal(SIGINT);
    int status = server->finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
}

TEST_F(ClientSession, APipeNameWithABlankReachesTheClientAsTwoWords)
{
    std::string pipe = unique_pipe_name("two words");
    make_file("f", "x");
    auto server = start_server(pipe, "f", binary("client"));
    ASSERT_TRUE(server->wait_for_output("specified on the commnad line.\r\n")) << server->out();
    EXPECT_NE(server->out().find("CLIENT ERROR: Invalid number of arguements. Pipe Name must be\r\n"),
              std::string::npos);
    EXPECT_TRUE(server->running()) << "the server keeps waiting for a client";
    server->signal(SIGTERM);
    server->finish();
}

struct RefusedCase {
    const char* program;  // "missing", "dir", "plain" (not executable) or "garbage" (no format)
    const char* code;
};

class ClientSessionRefused : public ClientSession, public testing::WithParamInterface<RefusedCase> {};

TEST_P(ClientSessionRefused, EndsTheRunWithTheCodeAndNoLineBreak)
{
    mkdir((dir_ + "/dir").c_str(), 0700);
    make_file("plain", "#!/bin/sh\n");
    std::string garbage = make_file("garbage", std::string("\x01\x02\x03\x04 not a program", 20));
    chmod(garbage.c_str(), 0755);
    std::string pipe = unique_pipe_name("refused");
    auto server = start_server(pipe, "f", dir_ + "/" + GetParam().program);
    int status = server->finish();
    EXPECT_EQ(server->out(), "Starting the SERVER Process\n"
                             "SERVER: Pipe " + pipe + " was created successfully and is now ready for use.\n"
                             "SERVER: Starting the Client Process\n"
                             "DosStartSession ERROR: return code = " + std::string(GetParam().code));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255);
}

INSTANTIATE_TEST_SUITE_P(Programs, ClientSessionRefused,
                         testing::Values(RefusedCase{"missing", "2"}, RefusedCase{"dir", "5"},
                                         RefusedCase{"plain", "5"}, RefusedCase{"garbage", "193"}));

}  // namespace
