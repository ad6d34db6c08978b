// The Windows programs, cross-built, run under Wine: whole transfers with
// every line of both programs, a receiver of our own that checks every byte,
// and the failures the host can produce for real. Wine's figures are not
// Windows figures, so nothing here is timed.
#include "case_name.h"
#include "child.h"
#include "transfer_fixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

using testing_support::Child;
using testing_support::ChildOptions;
using testing_support::pattern;

constexpr const char* kPlaceholder = "PIPE";

class Wine : public testing_support::ScratchDirectory {
protected:
    void SetUp() override
    {
        ScratchDirectory::SetUp();
        // Beside the files, so that every path a program is given is short and relative.
        for (const char* program : {"server.exe", "client.exe", "receiver.exe"})
            std::filesystem::copy_file(std::string(WINDOWS_BIN) + "/" + program, dir_ + "/" + program);
        pipe_ = unique_pipe_name("wine");
    }

    // Runs a Windows program in the scratch directory; "PIPE" in `args` stands for this test's pipe name.
    std::unique_ptr<Child> start(std::vector<std::string> args)
    {
        ChildOptions options;
        options.cwd = dir_;
        options.env = {{"WINEPREFIX", WINE_PREFIX}, {"WINEDEBUG", "-all"}};
        std::vector<std::string> argv = {WINE};
        for (std::string& a : args) argv.push_back(a == kPlaceholder ? pipe_ : a);
        return std::make_unique<Child>(argv, options);
    }

    std::unique_ptr<Child> start_waiting_server(const std::string& file, const std::string& client)
    {
        auto server = start({"server.exe", kPlaceholder, file, client});
        EXPECT_TRUE(server->wait_for_output("SERVER: Set DosConnectNPipe()\r\n")) << server->out();
        return server;
    }

    std::string pipe_;
};

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

bool matches(const std::string& text, const std::string& expression)
{
    return std::regex_match(text, std::regex(expression));
}

std::string escaped(const std::string& text) { return std::regex_replace(text, std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)"); }

const char* kTiming = R"(Transfer took \d+\.\d{4} seconds\r\n)";
const char* kSpeed = R"(Transfer speed was +(\d+\.\d{4}|inf) bytes/second\r\n)";

class WineTransfer : public Wine, public testing::WithParamInterface<std::size_t> {};

// The test starts the client by hand, so that each program's lines and status are its own.
TEST_P(WineTransfer, EveryLineOfBothProgramsEndsInCrLfAndBothEndZero)
{
    const std::size_t size = GetParam();
    make_file("f", pattern(size));
    auto server = start_waiting_server("f", "receiver.exe");
    auto client = start({"client.exe", kPlaceholder});
    int client_status = client->finish();
    int server_status = server->finish();

    const std::string name = escaped(pipe_), bytes = std::to_string(size);
    EXPECT_TRUE(matches(server->out(), "Starting the SERVER Process\r\n"
                                       "SERVER: Pipe " + name + " was created successfully and is now ready for use.\r\n"
                                       "SERVER: Starting the Client Process\r\n"
                                       "SERVER: Set DosConnectNPipe\\(\\)\r\n"
                                       "SERVER: " + kTiming + "SERVER: " + kSpeed + "SERVER: Done!\r\n"))
        << server->out();
    EXPECT_TRUE(matches(client->out(), "CLIENT: Client Process has now started!\r\n"
                                       "CLIENT: Wait for the Instance of the pipe " + name + " \r\n"
                                       "CLIENT: Sent handshake to the Server! \r\n"
                                       "CLIENT: Length of the File Name = 2 \r\n"
                                       "CLIENT: File to transfer is f \r\n"
                                       "CLIENT: Size of file to transfer in bytes is " + bytes + " \r\n"
                                       "CLIENT: Done! " + bytes + " Bytes were transferred by the pipe \r\n"
                                       "CLIENT: " + kTiming + "CLIENT: " + kSpeed))
        << client->out();
    EXPECT_EQ(exit_code(server_status), 0);
    EXPECT_EQ(exit_code(client_status), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WineTransfer, testing::Values(0, 1, 8191, 8192, 8193, 100000),
                         testing_support::ByByteCount{});

TEST_F(Wine, TheServerStartsTheClientOnItsOwnConsole)
{
    make_file("f", pattern(20000));
    auto server = start({"server.exe", kPlaceholder, "f", "client.exe"});
    EXPECT_EQ(exit_code(server->finish()), 0) << server->out();
    // Started as an independent process, the client may still be writing its last lines.
    std::string out = server->out();
    for (const char* line : {"SERVER: Done!\r\n", "CLIENT: Sent handshake to the Server! \r\n",
                             "CLIENT: Done! 20000 Bytes were transferred by the pipe \r\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
}

TEST_F(Wine, AReceiverOfOurOwnGetsEveryByte)
{
    make_file("every_byte.bin", pattern(300001, 7));
    auto server = start_waiting_server("every_byte.bin", "receiver.exe");
    auto receiver = start({"receiver.exe", kPlaceholder, "--expect", "every_byte.bin", "every_byte.bin"});
    EXPECT_EQ(exit_code(receiver->finish()), 0) << receiver->out();
    EXPECT_EQ(receiver->out(), "RECEIVER: all 300024 bytes as expected\r\n");
    EXPECT_EQ(exit_code(server->finish()), 0) << server->out();
}

// One program alone, failing as the host makes it fail.
struct AloneCase {
    const char* name;
    std::vector<std::string> args;
    const char* says;  // a regular expression its output must hold
};

class WineFailsAlone : public Wine, public testing::WithParamInterface<AloneCase> {};

TEST_P(WineFailsAlone, WithItsLinesAndMinusOne)
{
    make_file("f", "x");
    make_file("notprog.exe", "not a program");
    auto program = start(GetParam().args);
    int status = program->finish();
    EXPECT_TRUE(std::regex_search(program->out(), std::regex(GetParam().says))) << program->out();
    EXPECT_EQ(exit_code(status), 255);
}

INSTANTIATE_TEST_SUITE_P(
    Host, WineFailsAlone,
    testing::Values(
        AloneCase{"NoSuchPipe", {"client.exe", kPlaceholder}, "CLIENT: Error opening the Pipe in Client \r\nCLIENT: rc = 2 \r\n"},
        AloneCase{"MissingFile", {"server.exe", kPlaceholder, "missing", "client.exe"},
                  "SERVER: Error opening the file missing to transfer\r\nSERVER: rc = 2\r\n"},
        // Windows and Wine alike give 2 for a missing program, 3 for a missing directory.
        AloneCase{"MissingProgram", {"server.exe", kPlaceholder, "f", "nosuch.exe"}, "DosStartSession ERROR: return code = 2$"},
        AloneCase{"MissingDirectory", {"server.exe", kPlaceholder, "f", "nodir\\x.exe"},
                  "DosStartSession ERROR: return code = [23]$"},
        AloneCase{"NotAProgram", {"server.exe", kPlaceholder, "f", "notprog.exe"}, "DosStartSession ERROR: return code = 193$"},
        AloneCase{"NameTooLongForTheHost", {"server.exe", "\\PIPE\\" + std::string(248, 'n'), "f", "client.exe"},
                  "FATAL: Pipe Create Failed on .* with ERROR CODE : ce\r\nSERVER: ERROR: Ending this program run.\r\n"}),
    [](const testing::TestParamInfo<AloneCase>& case_info) { return std::string(case_info.param.name); });

TEST_F(Wine, ASecondServerOnALiveNameIsRefusedAsBusy)
{
    make_file("f", pattern(5000));
    auto live = start_waiting_server("f", "receiver.exe");
    auto second = start({"server.exe", kPlaceholder, "f", "receiver.exe"});
    EXPECT_EQ(exit_code(second->finish()), 255);
    EXPECT_NE(second->out().find("with ERROR CODE : e7\r\nSERVER: ERROR: Ending this program run.\r\n"),
              std::string::npos)
        << second->out();
    auto receiver = start({"receiver.exe", kPlaceholder, "--expect", "f", "f"});
    EXPECT_EQ(exit_code(receiver->finish()), 0) << receiver->out();
    EXPECT_EQ(exit_code(live->finish()), 0) << live->out();
}

TEST_F(Wine, ASecondClientOfAPipeIsRefusedAsBusy)
{
    // More than the pipe holds, so that the server is still there, writing.
    make_file("big", pattern(4 << 20));
    auto server = start_waiting_server("big", "receiver.exe");
    auto holder = start({"receiver.exe", kPlaceholder, "--hold"});
    ASSERT_TRUE(holder->wait_for_output("RECEIVER: holding the pipe")) << holder->out();
    auto second = start({"client.exe", kPlaceholder});
    EXPECT_EQ(exit_code(second->finish()), 255);
    EXPECT_NE(second->out().find("CLIENT: Error opening the Pipe in Client \r\nCLIENT: rc = e7 \r\n"), std::string::npos)
        << second->out();
    holder->signal(SIGKILL);
}

TEST_F(Wine, AClientGoneMidDataIsABrokenPipe)
{
    make_file("big", pattern(4 << 20));
    auto server = start_waiting_server("big", "receiver.exe");
    auto quitter = start({"receiver.exe", kPlaceholder, "--stop-after", "100000"});
    EXPECT_EQ(exit_code(quitter->finish()), 0) << quitter->out();
    EXPECT_EQ(exit_code(server->finish()), 255);
    EXPECT_TRUE(std::regex_search(server->out(), std::regex(R"(SERVER: ERROR: Writing to the pipe failed after \d+ of 4194304 bytes, rc = 6d\r\n)")))
        << server->out();
}

}  // namespace
