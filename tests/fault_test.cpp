// Faults and bad input, with the real programs: either side killed at each
// phase, many transfers at once, hostile names and files.
#include "child.h"
#include "npipe.h"
#include "pipe_directory.h"
#include "pipe_path.h"
#include "process.h"
#include "traced.h"
#include "transfer_fixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

namespace {

using testing_support::binary;
using testing_support::Child;
using testing_support::ChildOptions;
using testing_support::children_of;
using testing_support::eventually;
using testing_support::pattern;
using testing_support::read_text;

// The largest number 32 bits can hold, 2^32 - 1. A file stretched to this length by truncate takes
// hardly any disk space, yet sending it lasts long enough to be interrupted.
constexpr unsigned long long kLargestFile = 4294967295ULL;

// Tries the name by creating a pipe under it and closes that pipe again, so the check does not
// keep the name. Any failure to create counts as taken, not only a busy name.
bool name_is_free(const std::string& pipe)
{
    npipe::Server server;
    if (npipe::create(pipe.c_str(), &server) != 0) return false;
    npipe::close(&server);
    return true;
}

// Takes a raw wait status. WEXITSTATUS means something only after a normal exit, so WIFEXITED is
// asked first; a process that died by a signal never matches.
bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

enum class Victim { kServer, kClient };
// The order is that of the names in describe(), which uses the value as an index: a phase added
// here needs its name there at the same place.
enum class Phase { kConnectionWait, kBeforeHeader, kDuringHeader, kMidData };

struct KillCase {
    Victim victim;
    Phase phase;
    int sig;
    const char* survivor_says;  // a regular expression the survivor's report must hold; "" for none
};

// Builds the test's name from the case, such as ClientKilledInMidDataByTERM; sigabbrev_np gives
// the signal without its SIG. Test names must differ, so no two cases may share victim, phase and
// signal.
std::string describe(const testing::TestParamInfo<KillCase>& info)
{
    const KillCase& c = info.param;
    const char* phases[] = {"ConnectionWait", "BeforeHeader", "DuringHeader", "MidData"};
    return std::string(c.victim == Victim::kServer ? "Server" : "Client") + "KilledIn" +
           phases[static_cast<int>(c.phase)] + "By" + sigabbrev_np(c.sig);
}

// Kills one side of a transfer at a chosen moment. The client that dies is either the real one,
// found through the process id its wrapper leaves in dir_, or a scripted one that raises the
// signal on itself.
class KilledPeer : public testing_support::ScratchDirectory, public testing::WithParamInterface<KillCase> {
protected:
    // The client, as the server started it (the wrapper's child that runs the
    // client program); none found when it has gone before the test looked.
    testing_support::FoundProcess the_client()
    {
        pid_t wrapper = static_cast<pid_t>(std::atol(read_text(dir_ + "/pid").c_str()));
        testing_support::FoundProcess client;
        // A missing or empty pid file gives 0, and neither 0 nor 1 can be the wrapper.
        if (wrapper <= 1) return client;
        // A child just forked still shows the wrapper's own program until it execs, so the search
        // repeats until the link in /proc names the client. The child is taken hold of before the
        // link is read, and counts only if that worked. The error_code form keeps a child that has
        // just vanished from throwing.
        eventually([&] {
            for (pid_t child : children_of(wrapper)) {
                testing_support::FoundProcess held(child, wrapper);
                std::error_code error;
                auto program = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error);
                if (held.found() && program == binary("client")) client = std::move(held);
            }
            return client.found();
        });
        return client;
    }

    // A client of our own that opens the pipe, sends its six bytes, reads the
    // name length and dies by `sig`.
    static testing_support::ForkedChild scripted_client_dying_in_header(const std::string& pipe, int sig)
    {
        // raise() ends the child with the pipe still open and the rest of the header unread. Exit
        // codes 3 and 4 make the caller's status check fail if the pipe could not be opened or the
        // signal did not kill.
        return testing_support::fork_child([&] {
            int fd = -1;
            if (npipe::open(pipe.c_str(), &fd) != 0) return 3;
            std::size_t n;
            npipe::write_full(fd, "READY", 6, &n);
            unsigned char length[4];
            npipe::read_full(fd, length, 4, &n);
            raise(sig);
            return 4;
        });
    }
};

TEST_P(KilledPeer, TheOtherSideEndsWithAClearErrorAndTheNameIsFreed)
{
    const KillCase& c = GetParam();
    std::string pipe = unique_pipe_name("kill");
    // These two phases need a transfer that is not over before the kill: MidData stretches the
    // empty file to 4294967295 bytes, and DuringHeader replaces it with 64 MiB of real data.
    bool large = c.phase == Phase::kMidData || c.phase == Phase::kDuringHeader;
    std::string file = make_file("f", large ? "" : "small file");
    if (c.phase == Phase::kMidData) {
        ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(kLargestFile)), 0);
    }
    if (c.phase == Phase::kDuringHeader) make_file("f", pattern(64u << 20));
    // Without the real client the server starts /bin/true, which never opens the pipe: nobody
    // connects in ConnectionWait, and the scripted client does in DuringHeader.
    bool real_client = c.phase != Phase::kConnectionWait && c.phase != Phase::kDuringHeader;
    if (c.phase == Phase::kBeforeHeader) {
        // Made before the server starts, so that it is there for the client's side; the line
        // written to it later lets the client go on.
        ASSERT_EQ(mkfifo((dir_ + "/go").c_str(), 0600), 0);
    }
    auto server = start_server_in_scratch(pipe, "f", real_client ? make_recording_client() : "/bin/true");
    ASSERT_TRUE(server->wait_for_output("SERVER: Set DosConnectNPipe()\n")) << server->out();

    std::string survivor;
    int survivor_status = 0;
    // No client has come, so there is no survivor to question: only the server's death, the
    // absence of its closing line and the freed name are checked.
    if (c.phase == Phase::kConnectionWait) {
        server->signal(c.sig);
        int status = server->finish();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "status " << status;
        EXPECT_EQ(server->out().find("Done"), std::string::npos);
    } else if (c.phase == Phase::kBeforeHeader) {
        // The server is held before it takes the client, which then connects and waits for the header.
        server->signal(SIGSTOP);
        std::ofstream(dir_ + "/go") << "go\n";
        // The client can connect and send although the server is stopped, since the host queues
        // both for it.
        ASSERT_TRUE(server->wait_for_output("CLIENT: Sent handshake to the Server! \r\n")) << server->out();
        if (c.victim == Victim::kServer) {
            server->signal(c.sig);
            server->signal(SIGCONT);  // a stopped process acts on SIGTERM only once it runs
        } else {
            testing_support::FoundProcess client = the_client();
            ASSERT_TRUE(client.found()) << "the client was not found\n" << server->out();
            ASSERT_TRUE(client.signal(c.sig));
            // The server may run again only when the client is certainly gone; otherwise it might
            // get the header out first and fail at a later point than the one expected.
            ASSERT_TRUE(eventually([&] { return client.ended(); }));
            server->signal(SIGCONT);
        }
    } else if (c.phase == Phase::kDuringHeader) {
        testing_support::ForkedChild client = scripted_client_dying_in_header(pipe, c.sig);
        ASSERT_TRUE(client.started());
        int status = client.finish();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "scripted client status " << status;
    } else {
        // The client prints this once it knows the size, so what remains is the data, far too much
        // to be finished before the kill.
        ASSERT_TRUE(server->wait_for_output("CLIENT: Size of file to transfer in bytes is 4294967295 \r\n"))
            << server->out();
        if (c.victim == Victim::kServer) {
            server->signal(c.sig);
        } else {
            testing_support::FoundProcess client = the_client();
            ASSERT_TRUE(client.found()) << "the client was not found\n" << server->out();
            ASSERT_TRUE(client.signal(c.sig));
        }
    }

    if (c.phase != Phase::kConnectionWait) {
        int server_status = server->finish();
        const std::string& out = server->out();
        if (c.victim == Victim::kServer) {
            EXPECT_TRUE(WIFSIGNALED(server_status) && WTERMSIG(server_status) == c.sig) << "status " << server_status;
            // The client outlives the server here, so its exit status may reach the file only
            // after the server has been collected.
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
    // Even a server ended by SIGKILL, which gets no chance to remove anything, must leave a name
    // that can be created again.
    EXPECT_TRUE(name_is_free(pipe));
}

// The length is the first thing the client waits for, so a server killed before the header leaves
// it with 0 of 4 bytes.
const char* const kClientSawEarlyEndOfLength =
    "CLIENT ERROR: The pipe ended early: the file name's length needed 4 bytes, 0 arrived.\r\n";
const char* const kClientSawEarlyEndOfData =
    "CLIENT ERROR: The pipe ended early: the file's data needed 4294967295 bytes, \\d+ arrived.\r\n";
// 6d is 109, ERROR_BROKEN_PIPE. The closing $ also requires this to be the last line of the
// output, so nothing may be printed after it.
const char* const kServerSawHeaderFail =
    "SERVER: ERROR: Sending the file's name and size to the client failed, rc = 6d\n$";
const char* const kServerSawDataFail = "SERVER: ERROR: Writing to the pipe failed after \\d+ of \\d+ bytes, rc = 6d\n$";
// The client may die before or after the server has written the rest of the header.
const char* const kServerSawHeaderOrDataFail =
    "SERVER: ERROR: (Sending the file's name and size to the client failed|Writing to the pipe failed after \\d+ of "
    "\\d+ bytes), rc = 6d\n$";

// Two phases kill a fixed side whatever the row says, so a ConnectionWait row has to name kServer
// and a DuringHeader row kClient. ConnectionWait rows have no survivor, hence their empty text.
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

class Faults : public testing_support::ScratchDirectory {};

TEST_F(Faults, TenTransfersAtOnceEachGetTheirOwnFile)
{
    std::vector<std::unique_ptr<Child>> servers;
    std::vector<std::size_t> sizes;
    // All ten are started before the first is waited for. Sizes run from 0 for f0 through 300008
    // for f1 to 2700072 for f9, so an empty file is among them and a size reported by the wrong
    // pair is noticed.
    for (int i = 0; i < 10; ++i) {
        std::string file = std::string("f") + static_cast<char>('0' + i);
        sizes.push_back(static_cast<std::size_t>(i) * 300007 + static_cast<std::size_t>(i));
        make_file(file, pattern(sizes.back(), static_cast<unsigned>(i)));
        servers.push_back(start_server_in_scratch(unique_pipe_name(file), file, binary("client")));
    }
    for (int i = 0; i < 10; ++i) {
        int status = servers[static_cast<std::size_t>(i)]->finish();
        const std::string& out = servers[static_cast<std::size_t>(i)]->out();
        std::string size = std::to_string(sizes[static_cast<std::size_t>(i)]);
        EXPECT_TRUE(exited_with(status, 0)) << out;
        EXPECT_NE(out.find("SERVER: Done!\n"), std::string::npos) << out;
        EXPECT_NE(out.find("CLIENT: File to transfer is f" + std::to_string(i) + " \r\n"), std::string::npos) << out;
        EXPECT_NE(out.find("CLIENT: Size of file to transfer in bytes is " + size + " \r\n"), std::string::npos) << out;
        EXPECT_NE(out.find("CLIENT: Done! " + size + " Bytes were transferred by the pipe \r\n"), std::string::npos)
            << out;
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    }
}

TEST_F(Faults, ASecondServerOnALiveNameIsRefusedAndTheFirstIsUnharmed)
{
    std::string content = pattern(100000, 5);
    make_file("f", content);
    std::string pipe = unique_pipe_name("twice");
    auto first = start_server_in_scratch(pipe, "f", "/bin/true");
    // The second server may start only when the first holds the name; otherwise either of them
    // could win it.
    ASSERT_TRUE(first->wait_for_output("SERVER: Set DosConnectNPipe()\n"));
    auto second = start_server_in_scratch(pipe, "f", "/bin/true");
    // The raw wait status of an exit with 255, as the exit code sits in the second byte. The e7 in
    // the message below is 231, ERROR_PIPE_BUSY.
    EXPECT_EQ(second->finish(), 255 << 8);
    EXPECT_NE(second->out().find("FATAL: Pipe Create Failed on " + pipe + " with ERROR CODE : e7\n"), std::string::npos)
        << second->out();
    // The first server was given /bin/true and has had no client so far, so the test takes the
    // stream itself and compares it byte for byte.
    EXPECT_TRUE(testing_support::receive_all(pipe) == testing_support::expected_stream("f", content));
    EXPECT_TRUE(exited_with(first->finish(), 0)) << first->out();
}

TEST_F(Faults, HostilePipeNamesWorkAndStayInsideThePipeDirectory)
{
    std::string dir;
    ASSERT_EQ(npipe::pipe_directory(true, &dir), 0);
    std::string every_byte;
    // NUL is left out because it would end the name. The 255 values are split over two names: 249
    // of them after the six-character prefix make a name of 255 characters, and the last six go
    // into the second.
    for (int b = 1; b < 256; ++b) every_byte += static_cast<char>(b);
    std::vector<std::string> names = {"\\PIPE\\..", "\\PIPE\\../../../tmp/escaped", "\\PIPE\\/etc/x",
                                      "\\PIPE\\" + every_byte.substr(0, 249), "\\PIPE\\" + every_byte.substr(249)};
    make_file("f", "hostile names, same bytes");
    for (const std::string& name : names) {
        auto server = start_server_in_scratch(name, "f", "/bin/true");
        ASSERT_TRUE(server->wait_for_output("SERVER: Set DosConnectNPipe()\n")) << server->out();
        npipe::Endpoint endpoint;
        ASSERT_EQ(npipe::map_pipe_name(dir, name, &endpoint), 0);
        // The search starts behind the directory and its slash, so any further slash would mean
        // that the name had reached into another directory.
        EXPECT_EQ(endpoint.socket_path.find('/', dir.size() + 1), std::string::npos);
        EXPECT_EQ(access(endpoint.socket_path.c_str(), F_OK), 0) << endpoint.socket_path;
        EXPECT_TRUE(testing_support::receive_all(name) == testing_support::expected_stream("f", "hostile names, same bytes"));
        EXPECT_TRUE(exited_with(server->finish(), 0)) << server->out();
    }
    // Where the second and third names could have led, had their slashes been taken as they stand.
    EXPECT_NE(access("/tmp/escaped.sock", F_OK), 0);
    EXPECT_NE(access("/etc/x.sock", F_OK), 0);
}

TEST_F(Faults, NamesWithDotsAndSlashesReachTheRealClient)
{
    make_file("f", "x");
    // Here the real client has to find the pipe by its name, so both programs must arrive at the
    // same place for it. The last name is 255 characters long with its prefix.
    for (const std::string& name :
         std::vector<std::string>{"\\PIPE\\..\\..", "\\PIPE\\a/../b", "\\PIPE\\" + std::string(249, 'z')}) {
        auto server = start_server_in_scratch(name, "f", binary("client"));
        EXPECT_TRUE(exited_with(server->finish(), 0)) << server->out();
        EXPECT_NE(server->out().find("CLIENT: Wait for the Instance of the pipe " + name + " \r\n"), std::string::npos);
        EXPECT_NE(server->out().find("CLIENT: Done! 1 Bytes"), std::string::npos) << server->out();
    }
}

TEST_F(Faults, FileNamesWithBlanksQuotesAndTheLongestLength)
{
    for (const std::string& name :
         std::vector<std::string>{"with  blanks.txt", "say \"hi\" 'there'", std::string(255, 'n')}) {
        make_file(name, "contents");
        auto server = start_server_in_scratch(unique_pipe_name("fname"), name, binary("client"));
        EXPECT_TRUE(exited_with(server->finish(), 0)) << server->out();
        // The length sent counts the closing NUL too: the name of 255 characters is reported as
        // 256.
        EXPECT_NE(server->out().find("CLIENT: Length of the File Name = " + std::to_string(name.size() + 1) + " \r\n"),
                  std::string::npos)
            << server->out();
        EXPECT_NE(server->out().find("CLIENT: File to transfer is " + name + " \r\n"), std::string::npos);
        EXPECT_NE(server->out().find("CLIENT: Done! 8 Bytes"), std::string::npos);
    }
}

// A name with control characters in it reaches the terminal in a visible
// form from both programs: an escape sequence there would recolour it or
// set its title, a line feed would split a report line. The name on the
// wire, and the file opened, stay what they are.
TEST_F(Faults, ControlCharactersOfANameArePrintedVisiblyAndSentAsTheyAre)
{
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"\x1b[31mred\x1b]0;TITLE\a", "\\x1b[31mred\\x1b]0;TITLE\\x07"},
        {"two\nlines\r.txt", "two\\x0alines\\x0d.txt"},
        {"tab\there\x7f\x01", "tab\\x09here\\x7f\\x01"},
        {"caf\xc3\xa9 \\ 100%", "caf\xc3\xa9 \\ 100%"},  // nothing to show otherwise: as it is
    };
    for (const auto& c : cases) {
        make_file(c.name, "contents");
        std::string pipe = unique_pipe_name("ctl\x1b\x01");
        // The tag puts an escape byte and \x01 side by side into the pipe's name. The form
        // expected is made from that name: all before the first, the two written out, and all
        // after the second.
        std::string shown_pipe = pipe.substr(0, pipe.find('\x1b')) + "\\x1b\\x01" + pipe.substr(pipe.find('\x01') + 1);
        auto server = start_server_in_scratch(pipe, c.name, binary("client"));
        EXPECT_TRUE(exited_with(server->finish(), 0)) << server->out();
        const std::string& out = server->out();
        EXPECT_NE(out.find("SERVER: Pipe " + shown_pipe + " was created successfully"), std::string::npos) << out;
        EXPECT_NE(out.find("CLIENT: Wait for the Instance of the pipe " + shown_pipe + " \r\n"), std::string::npos)
            << out;
        EXPECT_NE(out.find("CLIENT: File to transfer is " + c.shown + " \r\n"), std::string::npos) << out;
        EXPECT_NE(out.find("CLIENT: Done! 8 Bytes"), std::string::npos) << out;
        // No control character but the line ends, and no line split.
        EXPECT_EQ(std::count_if(out.begin(), out.end(),
                                [](char b) { return (b >= 0 && b < 0x20 && b != '\n' && b != '\r') || b == 0x7f; }),
                  0)
            << out;
        // The client ends its lines with \r\n, the server with \n alone, and a good run has seven
        // of the server's. Adding or dropping a report line in the server means changing the 7.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), std::count(out.begin(), out.end(), '\r') + 7)
            << "a line split: " << out;

        // The bytes on the wire are the name itself.
        std::string wire_pipe = unique_pipe_name("ctlwire");
        // A second transfer with the test as the client, since the first showed only what is
        // printed. The stream has to hold the raw name, not the visible form.
        auto sender = start_server_in_scratch(wire_pipe, c.name, "/bin/true");
        ASSERT_TRUE(sender->wait_for_output("SERVER: Set DosConnectNPipe()\n")) << sender->out();
        EXPECT_EQ(testing_support::receive_all(wire_pipe), testing_support::expected_stream(c.name, "contents"));
        EXPECT_TRUE(exited_with(sender->finish(), 0)) << sender->out();
    }
}

// The error lines that name a file or a pipe show them the same way.
TEST_F(Faults, ErrorLinesShowANamesControlCharactersVisiblyToo)
{
    auto missing = start_server_in_scratch(unique_pipe_name("ctlmissing"), "no\x1b[2Jsuch", binary("client"));
    EXPECT_TRUE(exited_with(missing->finish(), 255)) << missing->out();
    EXPECT_NE(missing->out().find("SERVER: Error opening the file no\\x1b[2Jsuch to transfer\n"), std::string::npos)
        << missing->out();
    auto refused = start_server_in_scratch("\x1b[31m\x7f", "f", binary("client"));
    EXPECT_TRUE(exited_with(refused->finish(), 255)) << refused->out();
    EXPECT_NE(refused->out().find("FATAL: Pipe Create Failed on \\x1b[31m\\x7f with ERROR CODE : 3\n"),
              std::string::npos)
        << refused->out();
}

// The file is swapped for a FIFO just after the server's look at it, before
// its open: opened by its name, the FIFO would hold the server for ever.
// The server opens only what it looked at, and a name that no longer names
// that is refused.
TEST_F(Faults, AFileSwappedForAFifoAsItIsOpenedIsRefusedWithoutAWait)
{
    if (!testing_support::have_strace()) GTEST_SKIP() << "needs strace";
    const std::string path = make_file("data", pattern(20000));
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Runs the server under strace, which holds it at its openat of this path and so leaves time
    // for the swap between the look and the open.
    Child server(testing_support::held_after("openat", path, 2000000,
                                             {binary("server"), unique_pipe_name("swap"), path, binary("client")}),
                 testing_support::traced_options(dir_));
    // server.pid() is strace; the process to watch is the one it traces.
    testing_support::FoundProcess traced = testing_support::traced_by(server.pid());
    ASSERT_TRUE(traced.found()) << server.out();
    ASSERT_TRUE(testing_support::wait_until_held_in(traced.pid(), SYS_openat)) << server.out();
    // A rename replaces the name in one step, so the server finds the FIFO there and at no moment
    // a missing file.
    ASSERT_EQ(rename(fifo.c_str(), path.c_str()), 0);
    int status = server.finish(std::chrono::seconds(20));
    EXPECT_FALSE(server.timed_out()) << "the server waited on the FIFO\n" << server.out();
    EXPECT_TRUE(exited_with(status, 255)) << "status " << status << "\n" << server.out();
    // 6e is 110, ERROR_OPEN_FAILED, the code DosOpen also gives for a FIFO that was there from the
    // start.
    EXPECT_TRUE(testing_support::has_lines_in_order(
        server.out(), {"SERVER: Error opening the file " + path + " to transfer", "SERVER: rc = 6e"}))
        << server.out();
}

TEST_F(Faults, AFileThatShrinksWhileSentEndsBothSidesWithAnError)
{
    std::string file = make_file("f", "");
    ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(kLargestFile)), 0);
    // The recording client is used for its status file, as the server's exit code says nothing
    // about the client's.
    auto server = start_server_in_scratch(unique_pipe_name("shrink"), "f", make_recording_client());
    ASSERT_TRUE(server->wait_for_output("CLIENT: Size of file to transfer in bytes is 4294967295 \r\n"));
    // Cut to 1 MiB once the size is announced, so the server can no longer send what it promised.
    // It must stop with an error; padding the missing bytes would let the client take the file for
    // complete.
    ASSERT_EQ(truncate(file.c_str(), 1 << 20), 0);
    int status = server->finish();
    EXPECT_TRUE(exited_with(status, 255)) << server->out();
    EXPECT_TRUE(std::regex_search(server->out(), std::regex("SERVER: ERROR: The file f shrank while it was sent: it ended after "
                                                            "\\d+ of its 4294967295 bytes.\n")))
        << server->out();
    EXPECT_NE(server->out().find("CLIENT ERROR: The pipe ended early: the file's data needed 4294967295 bytes"),
              std::string::npos);
    ASSERT_TRUE(eventually([&] { return !read_text(dir_ + "/status").empty(); }));
    EXPECT_EQ(read_text(dir_ + "/status"), "255\n");
}

TEST_F(Faults, AFileThatGrowsWhileSentSendsWhatItAnnounced)
{
    std::string file = make_file("f", "");
    ASSERT_EQ(truncate(file.c_str(), 256 << 20), 0);
    auto server = start_server_in_scratch(unique_pipe_name("grow"), "f", binary("client"));
    ASSERT_TRUE(server->wait_for_output("CLIENT: Size of file to transfer in bytes is 268435456 \r\n"));
    // 1 MiB is added after 268435456 bytes, 256 MiB, were announced. The client's total must stay
    // at that number, whatever the file holds by the time it is read to there.
    std::ofstream(file, std::ios::app) << std::string(1 << 20, 'g');
    EXPECT_TRUE(exited_with(server->finish(), 0)) << server->out();
    EXPECT_NE(server->out().find("CLIENT: Done! 268435456 Bytes were transferred by the pipe \r\n"), std::string::npos)
        << server->out();
}

// The same programs run as an unprivileged user of no account, when this
// test may act as one.
std::vector<std::string> as_other_user(std::vector<std::string> argv)
{
    // Changing the user takes root, so for anyone else the command is returned as it is and runs
    // as the current user. A test that really needs a second user has to check for root itself.
    if (geteuid() != 0) return argv;
    // Supplementary groups are dropped too, as one of them could still give access. The -- ends
    // setpriv's own options, so those of the program are left alone.
    std::vector<std::string> out = {"/usr/bin/setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

// Whether the user of as_other_user() may run the programs where they were built.
bool other_user_can_run_the_programs()
{
    // Asked by running the check as that user, because a closed directory anywhere on the way to
    // the programs counts as much as their own modes.
    return testing_support::run(as_other_user({"/bin/sh", "-c", "test -x '" + binary("server") + "' && test -x '" +
                                                                    binary("client") + "'"}))
               .exit_code() == 0;
}

TEST_F(Faults, AnUnreadableFileIsRefusedWithAccessDenied)
{
    if (!other_user_can_run_the_programs()) GTEST_SKIP() << "the build directory is closed to other users";
    std::string file = make_file("f", "secret");
    // Root may read a file whatever its mode, which is why the server runs as another user when
    // the test is root's.
    ASSERT_EQ(chmod(file.c_str(), 0), 0);
    // The directory is opened to all, so that the refusal comes from the file's own mode and not
    // from the way to it.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    // The unprivileged user keeps its pipes in a place of its own.
    std::string runtime = dir_ + "/run";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    // A directory of mode 0700 made by root would be closed to user 54321, so root hands it over;
    // otherwise the server already runs as its owner.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(runtime.c_str(), 54321, 54321), 0);
    }
    ChildOptions options;
    options.cwd = dir_;
    options.env["XDG_RUNTIME_DIR"] = runtime;
    std::string pipe = unique_pipe_name("unreadable");
    Child server(as_other_user({binary("server"), pipe, "f", binary("client")}), options);
    int status = server.finish();
    EXPECT_TRUE(exited_with(status, 255)) << server.out() << server.err();
    EXPECT_TRUE(testing_support::has_lines_in_order(
        server.out(), {"SERVER: Error opening the file f to transfer", "SERVER: rc = 5"}))
        << server.out();
}

TEST_F(Faults, AnotherUserCannotReachAPipe)
{
    if (geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    if (!other_user_can_run_the_programs()) GTEST_SKIP() << "the build directory is closed to other users";
    make_file("f", "x");
    std::string pipe = unique_pipe_name("private");
    auto server = start_server_in_scratch(pipe, "f", "/bin/true");
    ASSERT_TRUE(server->wait_for_output("SERVER: Set DosConnectNPipe()\n"));
    std::string dir;
    ASSERT_EQ(npipe::pipe_directory(false, &dir), 0);
    npipe::Endpoint endpoint;
    ASSERT_EQ(npipe::map_pipe_name(dir, pipe, &endpoint), 0);

    // A user of no account, straight at the socket the README names.
    auto r = testing_support::run(as_other_user({"/usr/bin/socat", "-u", "OPEN:/dev/null",
                                                 "UNIX-CONNECT:" + endpoint.socket_path}));
    EXPECT_NE(r.exit_code(), 0);
    // The error text is checked as well as the code, since a socat that failed for another reason,
    // such as a wrong path, would also exit with non-zero.
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    // Its client looks in its own directory and finds no such pipe.
    r = testing_support::run(as_other_user({binary("client"), pipe}));
    EXPECT_EQ(r.exit_code(), 255);
    EXPECT_NE(r.out.find("CLIENT: rc = 2 \r\n"), std::string::npos) << r.out;
    // Neither attempt may pass for the client, so the server has to be ended by the signal below.
    EXPECT_TRUE(server->running()) << "the server still waits for its own client";
    server->signal(SIGINT);
    server->finish();
}

TEST_F(Faults, APipeDirectoryOpenToOthersIsRefusedByBothPrograms)
{
    std::string runtime = dir_ + "/run";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((runtime + "/npipe").c_str(), 0700), 0);
    // A separate chmod, because the umask cuts the mode given to mkdir and would not reliably
    // leave 0777.
    ASSERT_EQ(chmod((runtime + "/npipe").c_str(), 0777), 0);
    ChildOptions options;
    options.env["XDG_RUNTIME_DIR"] = runtime;
    auto r = testing_support::run({binary("server"), "\\PIPE\\open", "f", "/bin/true"}, options);
    // The whole output is compared, so the server must stop at the pipe's creation and say nothing
    // of a file or a client. 5 is ERROR_ACCESS_DENIED, and the client reports the same code.
    EXPECT_EQ(r.out, "Starting the SERVER Process\nFATAL: Pipe Create Failed on \\PIPE\\open with ERROR CODE : 5\n"
                     "SERVER: ERROR: Ending this program run.\n");
    r = testing_support::run({binary("client"), "\\PIPE\\open"}, options);
    EXPECT_NE(r.out.find("CLIENT: rc = 5 \r\n"), std::string::npos) << r.out;
}

}  // namespace
