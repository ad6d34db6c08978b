// Faults and bad input, with the real programs: either side killed at each
// phase, many transfers at once, hostile names and files.
#include "child.h"
#include "npipe.h"
#include "pipe_name.h"
#include "transfer_fixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

namespace {

using testing_support::binary;
using testing_support::Child;
using testing_support::ChildOptions;
using testing_support::children_of;
using testing_support::eventually;
using testing_support::has_ended;
using testing_support::pattern;
using testing_support::read_text;

constexpr unsigned long long kLargestFile = 4294967295ULL;

bool name_is_free(const std::string& pipe)
{
    npipe::Server server;
    if (npipe::create(pipe.c_str(), &server) != 0) return false;
    npipe::close(&server);
    return true;
}

bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

enum class Victim { kServer, kClient };
enum class Phase { kConnectionWait, kBeforeHeader, kDuringHeader, kMidData };

struct KillCase {
    Victim victim;
    Phase phase;
    int sig;
    const char* survivor_says;  // a regular expression the survivor's report must hold; "" for none
};

std::string describe(const testing::TestParamInfo<KillCase>& info)
{
    const KillCase& c = info.param;
    const char* phases[] = {"ConnectionWait", "BeforeHeader", "DuringHeader", "MidData"};
    return std::string(c.victim == Victim::kServer ? "Server" : "Client") + "KilledIn" +
           phases[static_cast<int>(c.phase)] + "By" + sigabbrev_np(c.sig);
}

class KilledPeer : public testing_support::ScratchDirectory, public testing::WithParamInterface<KillCase> {
protected:
    // The client, as the server started it (a child of the recording wrapper).
    pid_t client_pid()
    {
        pid_t wrapper = static_cast<pid_t>(std::atol(read_text(dir_ + "/pid").c_str()));
        pid_t client = 0;
        eventually([&] {
            std::vector<pid_t> children = children_of(wrapper);
            if (!children.empty()) client = children.front();
            return client != 0;
        });
        return client;
    }

    static void kill_stopped_or_running(pid_t pid, int sig)
    {
        kill(pid, sig);
        kill(pid, SIGCONT);  // a stopped process acts on SIGTERM only once it runs
    }

    // A client of our own that opens the pipe, sends its six bytes, reads the
    // name length and dies by `sig`.
    pid_t scripted_client_dying_in_header(const std::string& pipe, int sig)
    {
        pid_t pid = fork();
        if (pid == 0) {
            int fd = -1;
            if (npipe::open(pipe.c_str(), &fd) != 0) _exit(3);
            std::size_t n;
            npipe::write_full(fd, "READY", 6, &n);
            unsigned char length[4];
            npipe::read_full(fd, length, 4, &n);
            raise(sig);
            _exit(4);
        }
        return pid;
    }
};

TEST_P(KilledPeer, TheOtherSideEndsWithAClearErrorAndTheNameIsFreed)
{
    const KillCase& c = GetParam();
    std::string pipe = unique_pipe_name("kill");
    bool large = c.phase == Phase::kMidData || c.phase == Phase::kDuringHeader;
    std::string file = make_file("f", large ? "" : "small file");
    if (c.phase == Phase::kMidData) {
        ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(kLargestFile)), 0);
    }
    if (c.phase == Phase::kDuringHeader) make_file("f", pattern(64u << 20));
    bool real_client = c.phase != Phase::kConnectionWait && c.phase != Phase::kDuringHeader;
    if (c.phase == Phase::kBeforeHeader) {
        ASSERT_EQ(mkfifo((dir_ + "/go").c_str(), 0600), 0);
    }
    auto server = start_server_in_scratch(pipe, "f", real_client ? make_recording_client() : "/bin/true");
    ASSERT_TRUE(server->wait_for_output("SERVER: Set DosConnectNPipe()\n")) << server->out();

    std::string survivor;
    int survivor_status = 0;
    if (c.phase == Phase::kConnectionWait) {
        server->signal(c.sig);
        int status = server->finish();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "status " << status;
        EXPECT_EQ(server->out().find("Done"), std::string::npos);
    } else if (c.phase == Phase::kBeforeHeader) {
        // The server is held before it takes the client, which then connects and waits for the header.
        server->signal(SIGSTOP);
        std::ofstream(dir_ + "/go") << "go\n";
        ASSERT_TRUE(server->wait_for_output("CLIENT: Sent handshake to the Server! \r\n")) << server->out();
        if (c.victim == Victim::kServer) {
            kill_stopped_or_running(server->pid(), c.sig);
        } else {
            pid_t client = client_pid();
            kill(client, c.sig);
            ASSERT_TRUE(eventually([&] { return has_ended(client); }));
            server->signal(SIGCONT);
        }
    } else if (c.phase == Phase::kDuringHeader) {
        pid_t client = scripted_client_dying_in_header(pipe, c.sig);
        int status = 0;
        waitpid(client, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "scripted client status " << status;
    } else {
        ASSERT_TRUE(server->wait_for_output("CLIENT: Size of file to transfer in bytes is 4294967295 \r\n"))
            << server->out();
        if (c.victim == Victim::kServer) {
            server->signal(c.sig);
        } else {
            kill(client_pid(), c.sig);
        }
    }

    if (c.phase != Phase::kConnectionWait) {
        int server_status = server->finish();
        const std::string& out = server->out();
        if (c.victim == Victim::kServer) {
            EXPECT_TRUE(WIFSIGNALED(server_status) && WTERMSIG(server_status) == c.sig) << "status " << server_status;
            ASSERT_TRUE(eventually([&] { return !read_text(dir_ + "/status").empty(); }));
            survivor_status = std::atoi(read_text(dir_ + "/status").c_str());
            EXPECT_EQ(survivor_status, 255) << out;
            EXPECT_EQ(out.find("CLIENT: Done!"), std::string::npos) << out;
        } else {
            EXPECT_TRUE(exited_with(server_status, 255)) << "status " << server_status << "\n" << out;
            EXPECT_EQ(out.find("SERVER: Done!"), std::string::npos) << out;
        }
        EXPECT_TRUE(std::regex_search(out, std::regex(c.survivor_says))) << out;
    }
    EXPECT_TRUE(name_is_free(pipe));
}

const char* const kClientSawEarlyEndOfLength =
    "CLIENT ERROR: The pipe ended early: the file name's length needed 4 bytes, 0 arrived.\r\n";
const char* const kClientSawEarlyEndOfData =
    "CLIENT ERROR: The pipe ended early: the file's data needed 4294967295 bytes, \\d+ arrived.\r\n";
const char* const kServerSawHeaderFail =
    "SERVER: ERROR: Sending the file's name and size to the client failed, rc = 6d\n$";
const char* const kServerSawDataFail = "SERVER: ERROR: Writing to the pipe failed after \\d+ of \\d+ bytes, rc = 6d\n$";
// The client may die before or after the server has written the rest of the header.
const char* const kServerSawHeaderOrDataFail =
    "SERVER: ERROR: (Sending the file's name and size to the client failed|Writing to the pipe failed after \\d+ of "
    "\\d+ bytes), rc = 6d\n$";

INSTANTIATE_TEST_SUITE_P(
    Phases, KilledPeer,
    testing::Values(KillCase{Victim::kServer, Phase::kConnectionWait, SIGKILL, ""},
                    KillCase{Victim::kServer, Phase::kConnectionWait, SIGTERM, ""},
                    KillCase{Victim::kServer, Phase::kConnectionWait, SIGINT, ""},
                    KillCase{Victim::kServer, Phase::kBeforeHeader, SIGKILL, kClientSawEarlyEndOfLength},
                    KillCase{Victim::kServer, Phase::kBeforeHeader, SIGTERM, kClientSawEarlyEndOfLength},
                    KillCase{Victim::kServer, Phase::kMidData, SIGKILL, kClientSawEarlyEndOfData},
                    KillCase{Victim::kServer, Phase::kMidData, SIGTERM, kClientSawEarlyEndOfData},
                    KillCase{Victim::kClient, Phase::kBeforeHeader, SIGKILL, kServerSawHeaderFail},
                    KillCase{Victim::kClient, Phase::kBeforeHeader, SIGTERM, kServerSawHeaderFail},
                    KillCase{Victim::kClient, Phase::kDuringHeader, SIGKILL, kServerSawHeaderOrDataFail},
                    KillCase{Victim::kClient, Phase::kDuringHeader, SIGTERM, kServerSawHeaderOrDataFail},
                    KillCase{Victim::kClient, Phase::kMidData, SIGKILL, kServerSawDataFail},
                    KillCase{Victim::kClient, Phase::kMidData, SIGTERM, kServerSawDataFail}),
    describe);

}  // namespace
