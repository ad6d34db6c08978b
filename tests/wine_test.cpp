// The Windows programs, cross-built, run under Wine: whole transfers with
// every line of both programs, a receiver of our own that checks every byte,
// and the failures the host can produce for real. Wine's figures are not
// Windows figures, so nothing here is timed.
#include "case_name.h"
#include "child.h"
#include "transfer_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/personality.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using testing_support::Child;
using testing_support::ChildOptions;
using testing_support::pattern;

constexpr const char* kPlaceholder = "PIPE";
// An argument that begins so is this test's pipe name and the rest.
constexpr std::string_view kPipeAnd = "PIPE+";

class Wine : public testing_support::ScratchDirectory {
protected:
    void SetUp() override
    {
        ScratchDirectory::SetUp();
        // Beside the files, so that every path a program is given is short and relative.
        for (const char* program : {"server.exe", "client.exe", "receiver.exe", "launch.exe", "host_codes.exe", "os2_open.exe", "dos_open.exe"})
            std::filesystem::copy_file(std::string(WINDOWS_BIN) + "/" + program, dir_ + "/" + program);
        pipe_ = unique_pipe_name("wine");
    }

    // Runs a Windows program in the scratch directory; "PIPE" in `args` stands for this test's pipe name.
    std::unique_ptr<Child> start(std::vector<std::string> args)
    {
        ChildOptions options;
        options.cwd = dir_;
        // Wine reads a Linux word by the locale's character set: UTF-8, as typed here.
        options.env = {{"WINEPREFIX", WINE_PREFIX}, {"WINEDEBUG", "-all"}, {"LC_ALL", "C.UTF-8"}};
        // Without address randomization (see tests/CMakeLists.txt). The
        // helper becomes Wine as it execs it, so the child is Wine itself.
        std::vector<std::string> argv = {UNRANDOMIZED, WINE};
        for (std::string& a : args) {
            if (a == kPlaceholder) argv.push_back(pipe_);
            else if (a.starts_with(kPipeAnd)) argv.push_back(pipe_ + a.substr(kPipeAnd.size()));
            else argv.push_back(a);
        }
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

// The server's own lines: a client it started shares its output, and its
// lines may come between the server's.
std::string server_lines(const std::string& out)
{
    return std::regex_replace(out, std::regex("CLIENT[ :][^\n]*\n"), "");
}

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

// The server splits the line the host hands it by the same rules as the
// client: two double quotes in a row inside quotes give no quote character
// (the toolchain's own start-up would make one of them).
TEST_F(Wine, TheServerSplitsItsCommandLineAsTheClientDoes)
{
    make_file("xy z", pattern(3000));
    make_file("line", "server.exe " + pipe_ + " \"x\"\"y z\" client.exe");
    auto launched = start({"launch.exe", "server.exe", "line"});
    EXPECT_EQ(exit_code(launched->finish()), 0) << launched->out();
    for (const char* line : {"CLIENT: File to transfer is xy z \r\n", "SERVER: Done!\r\n"})
        EXPECT_NE(launched->out().find(line), std::string::npos) << line << " in\n" << launched->out();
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

// The one line of a program that cannot have its command line as typed.
constexpr const char* kInexact =
    "^ERROR: The command line holds a character that cannot reach the host as typed \\(U\\+FFFD, which stands for a "
    "byte that could not be read, or half of a surrogate pair\\); nothing was done\\.\r\n$";

class WineFailsAlone : public Wine, public testing::WithParamInterface<AloneCase> {};

TEST_P(WineFailsAlone, WithItsLinesAndMinusOne)
{
    make_file("f", "x");
    make_file("l", "the look-alike of \"ł\"");
    make_file("\xffraw", "a name that is no UTF-8");
    make_file("notprog.exe", "not a program");
    std::filesystem::create_directory(dir_ + "/d");
    auto program = start(GetParam().args);
    int status = program->finish();
    const bool server = GetParam().args[0] == "server.exe";
    EXPECT_TRUE(std::regex_search(server ? server_lines(program->out()) : program->out(), std::regex(GetParam().says)))
        << program->out() << program->err();
    EXPECT_EQ(exit_code(status), 255);
}

INSTANTIATE_TEST_SUITE_P(
    Host, WineFailsAlone,
    testing::Values(
        AloneCase{"NoSuchPipe", {"client.exe", kPlaceholder}, "CLIENT: Error opening the Pipe in Client \r\nCLIENT: rc = 2 \r\n"},
        AloneCase{"MissingFile", {"server.exe", kPlaceholder, "missing", "client.exe"},
                  "SERVER: Error opening the file missing to transfer\r\nSERVER: rc = 2\r\n"},
        // An empty word, from "": no file of that name, as on Linux.
        AloneCase{"EmptyFileName", {"server.exe", kPlaceholder, "", "client.exe"},
                  "SERVER: Error opening the file  to transfer\r\nSERVER: rc = 2\r\n"},
        // Windows and Wine alike give 2 for a missing program, 3 for a missing directory.
        AloneCase{"MissingProgram", {"server.exe", kPlaceholder, "f", "nosuch.exe"}, "DosStartSession ERROR: return code = 2$"},
        AloneCase{"MissingDirectory", {"server.exe", kPlaceholder, "f", "nodir\\x.exe"},
                  "DosStartSession ERROR: return code = 3$"},
        AloneCase{"ADirectoryAsTheFile", {"server.exe", kPlaceholder, "d", "client.exe"},
                  "SERVER: Error opening the file d to transfer\r\nSERVER: rc = 5\r\n"},
        AloneCase{"ADeviceAsTheFile", {"server.exe", kPlaceholder, "NUL", "client.exe"},
                  "SERVER: Error opening the file NUL to transfer\r\nSERVER: rc = 6e\r\n"},
        AloneCase{"NotAProgram", {"server.exe", kPlaceholder, "f", "notprog.exe"}, "DosStartSession ERROR: return code = 193$"},
        AloneCase{"NameTooLongForTheHost", {"server.exe", "\\PIPE\\" + std::string(248, 'n'), "f", "client.exe"},
                  "FATAL: Pipe Create Failed on .* with ERROR CODE : ce\r\nSERVER: ERROR: Ending this program run.\r\n"},
        // Past the 255 characters of a pipe name but within the client's buffer: still a name too long.
        AloneCase{"ClientNameOf256", {"client.exe", "\\PIPE\\" + std::string(250, 'n')}, "CLIENT: rc = ce \r\n"},
        AloneCase{"ClientNameOf259", {"client.exe", "\\PIPE\\" + std::string(253, 'n')}, "CLIENT: rc = ce \r\n"},
        // Linux's codes for a directory and an empty name as the program (the host's own: 6 and 3).
        AloneCase{"ADirectoryAsTheProgram", {"server.exe", kPlaceholder, "f", "d"}, "DosStartSession ERROR: return code = 5$"},
        AloneCase{"AnEmptyProgramName", {"server.exe", kPlaceholder, "f", ""}, "DosStartSession ERROR: return code = 2$"},
        // Characters the host's code page has no match for reach the host as
        // themselves: never as look-alikes that split a word or name another
        // file or program.
        AloneCase{"FullWidthQuotesSplitNoWord", {"server.exe", "PIPE+\uFF02 \uFF02f\uFF02 \uFF02client.exe"},
                  "^Starting the SERVER Process\r\nSERVER: ERROR: Invalid number of arguements on the command line\r\n"},
        AloneCase{"FullWidthDotsAndSlashesAreNoPath", {"server.exe", kPlaceholder, "d\uFF0F\uFF0E\uFF0E\uFF0Ff", "client.exe"},
                  "SERVER: Error opening the file d\uFF0F\uFF0E\uFF0E\uFF0Ff to transfer\r\nSERVER: rc = 2\r\n"},
        AloneCase{"LWithStrokeIsNotL", {"server.exe", kPlaceholder, "\u0142", "client.exe"},
                  "SERVER: Error opening the file \u0142 to transfer\r\nSERVER: rc = 2\r\n"},
        AloneCase{"FullWidthProgramName", {"server.exe", kPlaceholder, "f", "\uFF43\uFF4C\uFF49\uFF45\uFF4E\uFF54.exe"},
                  "DosStartSession ERROR: return code = 2$"},
        // A byte the Unix locale cannot decode reaches a Windows program as
        // U+FFFD, as any other such byte would: refused before anything is made.
        AloneCase{"ARawByteInTheServersFileName", {"server.exe", kPlaceholder, "\xffraw", "client.exe"}, kInexact},
        AloneCase{"ARawByteInTheClientsPipeName", {"client.exe", "PIPE+\xff"}, kInexact}),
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

// The tail of a pipe name, after \PIPE\.
std::string tail_of(const std::string& pipe_name) { return pipe_name.substr(6); }

// A path as the Windows programs see it: Wine's drive Z: is the root.
std::string windows_path(const std::string& path)
{
    std::string out = "Z:" + path;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

// True while `pid` is inside an open, as a FIFO's writer waits there for a reader.
bool waits_in_open(pid_t pid)
{
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    syscall >> number;
#ifdef SYS_open
    if (number == SYS_open) return true;
#endif
    return number == SYS_openat;
}

// What a FIFO's writers write until they close, read without ever waiting
// for a writer that may not come (up to 20 s).
std::string drain_fifo(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "(cannot open)";
    std::string data;
    pollfd ready = {fd, POLLIN, 0};
    while (poll(&ready, 1, 20000) > 0) {
        char buffer[256];
        ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got > 0) data.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EAGAIN) break;
    }
    close(fd);
    return data;
}

// A FIFO on a drive (Z: is Linux's root under Wine) whose writer waits for a
// reader: refused without being opened, so the writer is still waiting and
// its data goes to the reader that does come.
TEST_F(Wine, AFifoAsTheFileIsRefusedUnopened)
{
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Child writer({"/bin/sh", "-c", "printf 'the writer data' > \"$0\"", fifo});
    ASSERT_TRUE(testing_support::eventually([&] { return waits_in_open(writer.pid()); }));
    auto server = start({"server.exe", kPlaceholder, "fifo", "client.exe"});
    EXPECT_EQ(exit_code(server->finish()), 255);
    EXPECT_NE(server_lines(server->out()).find("SERVER: Error opening the file fifo to transfer\r\nSERVER: rc = 6e\r\n"),
              std::string::npos)
        << server->out();
    EXPECT_TRUE(waits_in_open(writer.pid())) << "the server's open let the writer through";
    EXPECT_EQ(drain_fifo(fifo), "the writer data");
    EXPECT_EQ(exit_code(writer.finish()), 0);
}

// A pipe of the test's own on `name`, made by the receiver with `owner` as
// its owner ("self", "default" or a SID), already listening.
class Holder {
public:
    explicit Holder(std::unique_ptr<Child> receiver) : receiver_(std::move(receiver))
    {
        EXPECT_TRUE(receiver_->wait_for_output("RECEIVER: serving\r\n")) << receiver_->out();
    }
    // What the receiver reports of its first client once it has gone.
    std::string first_client()
    {
        receiver_->finish();
        std::string out = receiver_->out();
        std::size_t at = out.find("RECEIVER: the first client");
        return at == std::string::npos ? out : out.substr(at);
    }
    Child& child() { return *receiver_; }

private:
    std::unique_ptr<Child> receiver_;
};

constexpr const char* kSawOnlyTheKnock = "RECEIVER: the first client sent 6 bytes: READY\r\n";
constexpr const char* kSawAClientThatSentNothing = "RECEIVER: the first client sent 0 bytes\r\n";

class WineHeld : public Wine {
protected:
    std::unique_ptr<Holder> hold(const std::string& name, const std::string& owner, std::vector<std::string> options = {})
    {
        std::vector<std::string> args = {"receiver.exe", name, "--serve", owner};
        args.insert(args.end(), options.begin(), options.end());
        return std::make_unique<Holder>(start(args));
    }
    // Opens a held pipe as a client that sends the readiness message and goes.
    void knock(const std::string& name)
    {
        auto knocker = start({"receiver.exe", name, "--stop-after", "0"});
        EXPECT_EQ(exit_code(knocker->finish()), 0) << knocker->out() << knocker->err();
    }
};

// Wine's shared user data page, at the fixed address Wine maps it to.
constexpr unsigned long kSharedUserData = 0x7ffe0000;

// The heap of a live process: its first and last address, 0 and 0 for none.
std::pair<unsigned long, unsigned long> heap_of(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        if (!line.ends_with("[heap]")) continue;
        std::size_t dash = line.find('-');
        return {std::stoul(line.substr(0, dash), nullptr, 16), std::stoul(line.substr(dash + 1), nullptr, 16)};
    }
    return {0, 0};
}

// A heap started at random lands on the shared user data page in about one
// Wine start in five thousand, and that start fails before the program runs
// (see tests/CMakeLists.txt). Without randomization it starts right after the
// loader, below the page, at every start.
TEST_F(WineHeld, AWineProcessStartsWithItsHeapBelowTheSharedUserData)
{
    const int mine = personality(0xffffffff);
    if (personality(static_cast<unsigned long>(mine) | ADDR_NO_RANDOMIZE) == -1)
        GTEST_SKIP() << "the host refuses a layout without randomization; Wine starts as the host lays it out";
    personality(static_cast<unsigned long>(mine));
    auto holder = hold(pipe_, "self", {"--hold"});
    const pid_t pid = holder->child().pid();
    std::ifstream personality_of_pid("/proc/" + std::to_string(pid) + "/personality");
    unsigned long flags = 0;
    personality_of_pid >> std::hex >> flags;
    EXPECT_NE(flags & ADDR_NO_RANDOMIZE, 0u) << "personality " << std::hex << flags;
    auto [first, last] = heap_of(pid);
    EXPECT_NE(first, 0u);
    EXPECT_LT(last, kSharedUserData) << std::hex << first << "-" << last;
    holder->child().signal(SIGKILL);
}

// Names whose ".." or "/" the host would resolve in its ordinary path form:
// each is a pipe of its own, however a pipe named as it resolves is held,
// and a control character is the host's to take (Wine takes it).
struct NameCase {
    const char* name;
    std::string used;  // appended to the test's pipe name
    std::string held;  // a pipe the test holds meanwhile, appended likewise; empty for none
};

class WineHostNames : public WineHeld, public testing::WithParamInterface<NameCase> {};

TEST_P(WineHostNames, AreOrdinaryCharactersOfTheName)
{
    const std::string base = pipe_;
    std::unique_ptr<Holder> holder;
    if (!GetParam().held.empty()) holder = hold(base + GetParam().held, "self");
    pipe_ = base + GetParam().used;
    make_file("f", pattern(20000));
    auto server = start_waiting_server("f", "receiver.exe");
    auto client = start({"client.exe", kPlaceholder});
    EXPECT_EQ(exit_code(client->finish()), 0) << client->out();
    EXPECT_EQ(exit_code(server->finish()), 0) << server->out();
    EXPECT_NE(client->out().find("CLIENT: Done! 20000 Bytes were transferred by the pipe \r\n"), std::string::npos)
        << client->out();
    // A control character of the name is printed visibly, as on Linux.
    for (const std::string* out : {&client->out(), &server->out()}) {
        EXPECT_EQ(std::count_if(out->begin(), out->end(),
                                [](char b) { return (b >= 0 && b < 0x20 && b != '\n' && b != '\r') || b == 0x7f; }),
                  0)
            << *out;
    }
    if (holder != nullptr) {
        knock(base + GetParam().held);
        EXPECT_EQ(holder->first_client(), kSawOnlyTheKnock);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Host, WineHostNames,
    testing::Values(NameCase{"SlashBesideBackslash", "\\x/sl", "\\x\\sl"},
                    NameCase{"DotDotBesideWhatItWouldCollapseTo", "\\x\\..\\up", "\\up"},
                    NameCase{"DotDotPastTheRoot", "\\..\\..\\root", ""},
                    NameCase{"ControlCharacter", "\\c\x01tl", ""}),
    [](const testing::TestParamInfo<NameCase>& case_info) { return std::string(case_info.param.name); });

// Names with characters beyond ASCII: the file sent is the file named and
// its name goes on the wire in UTF-8, as a Linux server sends what a UTF-8
// locale typed, and the pipe is the pipe named, while a pipe of the name's
// look-alike in the host's code page is held and sees no one.
struct NonAsciiCase {
    const char* name;
    std::string used;   // appended to the test's pipe name
    std::string held;   // likewise, the pipe the test holds meanwhile
    std::string file;   // the file sent
    std::string decoy;  // a file of the look-alike name, with other bytes; empty for none
};

class WineNonAsciiNames : public WineHeld, public testing::WithParamInterface<NonAsciiCase> {};

TEST_P(WineNonAsciiNames, ReachTheHostAsTyped)
{
    const NonAsciiCase& c = GetParam();
    const std::string base = pipe_;
    auto holder = hold(base + c.held, "self");
    pipe_ = base + c.used;
    make_file(c.file, pattern(3000));
    if (!c.decoy.empty()) make_file(c.decoy, pattern(17));
    auto server = start_waiting_server(c.file, "receiver.exe");
    auto client = start({"client.exe", kPlaceholder});
    EXPECT_EQ(exit_code(client->finish()), 0) << client->out();
    EXPECT_EQ(exit_code(server->finish()), 0) << server->out();
    for (const std::string& line :
         {"CLIENT: Wait for the Instance of the pipe " + pipe_ + " \r\n",
          "CLIENT: Length of the File Name = " + std::to_string(c.file.size() + 1) + " \r\n",
          "CLIENT: File to transfer is " + c.file + " \r\n", std::string("CLIENT: Done! 3000 Bytes were transferred by the pipe \r\n")})
        EXPECT_NE(client->out().find(line), std::string::npos) << line << " in\n" << client->out();
    knock(base + c.held);
    EXPECT_EQ(holder->first_client(), kSawOnlyTheKnock);
}

INSTANTIATE_TEST_SUITE_P(
    Host, WineNonAsciiNames,
    testing::Values(NonAsciiCase{"LWithStroke", "\\\u0142", "\\l", "\u0142.bin", "l.bin"},
                    NonAsciiCase{"CjkBesideQuestionMarks", "\\\u4E2D\u56FD", "\\??", "\u4E2D\u56FD.bin", ""},
                    NonAsciiCase{"CjkBesideOtherCjk", "\\\u65E5\u672C", "\\\u4E2D\u56FD", "\u65E5\u672C.bin", ""},
                    NonAsciiCase{"InTheCodePage", "\\\u00E9", "\\e", "\u00E9.bin", "e.bin"}),
    [](const testing::TestParamInfo<NonAsciiCase>& case_info) { return std::string(case_info.param.name); });

// Half of a surrogate pair, which a Windows command line may hold and no
// UTF-8 can: refused before anything is made.
TEST_F(Wine, AnUnpairedSurrogateIsRefusedBeforeAnythingIsMade)
{
    make_file("line", "server.exe " + pipe_ + " \xed\xa0\x80 client.exe");
    auto launched = start({"launch.exe", "server.exe", "line"});
    EXPECT_EQ(exit_code(launched->finish()), 255);
    EXPECT_TRUE(std::regex_search(launched->out(), std::regex(kInexact))) << launched->out();
}

// A batch file as the client: the host would hand it to its command
// interpreter, which reads the pipe name as commands. Refused by every
// spelling the host runs as one, before anything starts: the batch file
// leaves no mark, nor does any command in the name.
struct BatchCase {
    const char* name;
    std::string program;
    std::string pipe_tail;  // appended to the test's pipe name
};

class WineBatchClient : public Wine, public testing::WithParamInterface<BatchCase> {};

TEST_P(WineBatchClient, IsNeverStarted)
{
    make_file("f", "x");
    for (const char* batch : {"wrap.bat", "WRAP2.BAT", "wrap3.Cmd", "run.cmdx"}) make_file(batch, "@echo ran>ran.txt\r\n");
    auto listing = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.insert(entry.path().filename().string());
        return names;
    };
    const std::set<std::string> before = listing();
    pipe_ += GetParam().pipe_tail;
    auto server = start({"server.exe", kPlaceholder, "f", GetParam().program});
    EXPECT_EQ(exit_code(server->finish(std::chrono::seconds(20))), 255);
    EXPECT_TRUE(std::regex_search(server->out(), std::regex("DosStartSession ERROR: return code = 193$"))) << server->out();
    EXPECT_EQ(listing(), before) << server->out();
}

INSTANTIATE_TEST_SUITE_P(
    Host, WineBatchClient,
    testing::Values(BatchCase{"Ampersand", "wrap.bat", "&echo INJECTED>pwned.txt"},
                    BatchCase{"Bar", "wrap.bat", "|echo INJECTED>pwned.txt"},
                    BatchCase{"Greater", "wrap.bat", ">pwned.txt"},
                    BatchCase{"Less", "wrap.bat", "<f"},
                    BatchCase{"Caret", "wrap.bat", "^&echo INJECTED>pwned.txt"},
                    BatchCase{"Percent", "wrap.bat", "%COMSPEC%&echo INJECTED>pwned.txt"},
                    BatchCase{"Quote", "wrap.bat", "\"&echo INJECTED>pwned.txt"},
                    BatchCase{"UpperCase", "WRAP2.BAT", "&echo INJECTED>pwned.txt"},
                    BatchCase{"MixedCaseCmd", "wrap3.Cmd", "&echo INJECTED>pwned.txt"},
                    // Wine's 8.3 short name for run.cmdx, by which the host runs it as a batch file.
                    BatchCase{"ShortName", "RUN~~WAF.CMD", "&echo INJECTED>pwned.txt"}),
    [](const testing::TestParamInfo<BatchCase>& case_info) { return std::string(case_info.param.name); });

// Wine lets a server join a name whose maker allows many instances, whatever
// the flag that asks for the first one; its client would then reach the
// other program's instance. The name is someone else's: refused as busy.
TEST_F(WineHeld, ANameHeldWithUnlimitedInstancesIsRefusedAsBusy)
{
    auto holder = hold(pipe_, "self", {"--unlimited"});
    make_file("f", "x");
    auto server = start({"server.exe", kPlaceholder, "f", "client.exe"});
    EXPECT_EQ(exit_code(server->finish(std::chrono::seconds(20))), 255);
    EXPECT_EQ(server_lines(server->out()), "Starting the SERVER Process\r\n"
                                           "FATAL: Pipe Create Failed on " + pipe_ + " with ERROR CODE : e7\r\n"
                                           "SERVER: ERROR: Ending this program run.\r\n");
    knock(pipe_);
    EXPECT_EQ(holder->first_client(), kSawOnlyTheKnock);
}

TEST_F(WineHeld, AClientNameWhoseDotDotWouldReachAFileFindsNoPipe)
{
    std::string victim = make_file("victim.txt", "untouched");
    pipe_ = "\\PIPE\\..\\" + windows_path(victim);
    auto client = start({"client.exe", kPlaceholder});
    EXPECT_EQ(exit_code(client->finish()), 255);
    EXPECT_NE(client->out().find("CLIENT: Error opening the Pipe in Client \r\nCLIENT: rc = 2 \r\n"), std::string::npos)
        << client->out();
    EXPECT_EQ(testing_support::read_text(victim), "untouched");
}

// A path that is not a pipe name, the client's own open of it: refused
// unopened, by a name or a path, so a typo never writes over a file.
TEST_F(Wine, AClientGivenAFilesPathLeavesItUntouched)
{
    std::string notes = make_file("notes.txt", "precious data\n");
    for (const std::string& path : {std::string("notes.txt"), windows_path(notes)}) {
        auto client = start({"client.exe", path});
        EXPECT_EQ(exit_code(client->finish()), 255) << path;
        EXPECT_NE(client->out().find("CLIENT: Error opening the Pipe in Client \r\nCLIENT: rc = 3 \r\n"),
                  std::string::npos)
            << path << "\n" << client->out();
    }
    EXPECT_EQ(testing_support::read_text(notes), "precious data\n");
}

// A pipe someone else made first, or a name the client must not reach.
struct RefusedCase {
    const char* name;
    std::string used;   // appended to the test's pipe name
    std::string held;   // likewise, for the pipe the test holds
    const char* owner;  // of the held pipe
    const char* rc;
    const char* holder_saw;
};

class WineClientRefuses : public WineHeld, public testing::WithParamInterface<RefusedCase> {};

TEST_P(WineClientRefuses, BeforeItWritesAByte)
{
    const std::string base = pipe_;
    auto holder = hold(base + GetParam().held, GetParam().owner);
    pipe_ = base + GetParam().used;
    auto client = start({"client.exe", kPlaceholder});
    EXPECT_EQ(exit_code(client->finish()), 255);
    EXPECT_NE(client->out().find(std::string("CLIENT: Error opening the Pipe in Client \r\nCLIENT: rc = ") +
                                 GetParam().rc + " \r\n"),
              std::string::npos)
        << client->out();
    if (GetParam().holder_saw == kSawOnlyTheKnock) knock(base + GetParam().held);
    EXPECT_EQ(holder->first_client(), GetParam().holder_saw);
}

// Wine keeps a pipe's owner as its maker sets it, any SID (Windows lets an
// account set only itself or its groups), and gives a pipe of the host's
// default security no owner at all: the two ways another owner shows.
INSTANTIATE_TEST_SUITE_P(
    Host, WineClientRefuses,
    testing::Values(RefusedCase{"SlashIsNotBackslash", "\\x/sl", "\\x\\sl", "self", "2", kSawOnlyTheKnock},
                    RefusedCase{"OwnedByAnotherAccount", "", "", "S-1-5-18", "5", kSawAClientThatSentNothing},
                    RefusedCase{"OwnedByAGroup", "", "", "S-1-5-32-544", "5", kSawAClientThatSentNothing},
                    RefusedCase{"MadeWithTheHostsDefaultSecurity", "", "", "default", "5", kSawAClientThatSentNothing}),
    [](const testing::TestParamInfo<RefusedCase>& case_info) { return std::string(case_info.param.name); });

// The server's file given as a pipe, in each form the host has for one, with
// a pipe server of the test's own listening there: refused unopened.
struct PipeFileCase {
    const char* name;
    const char* path;  // TAIL stands for the held pipe's tail
};

class WinePipeAsTheFile : public WineHeld, public testing::WithParamInterface<PipeFileCase> {};

TEST_P(WinePipeAsTheFile, IsRefusedAndItsServerSeesNoClient)
{
    const std::string held = pipe_ + "_file";
    auto holder = hold(held, "self");
    std::string file = std::regex_replace(GetParam().path, std::regex("TAIL"), tail_of(held));
    auto server = start({"server.exe", kPlaceholder, file, "client.exe"});
    EXPECT_EQ(exit_code(server->finish()), 255);
    EXPECT_NE(server_lines(server->out()).find("SERVER: Error opening the file " + file + " to transfer\r\nSERVER: rc = 6e\r\n"),
              std::string::npos)
        << server->out();
    knock(held);
    EXPECT_EQ(holder->first_client(), kSawOnlyTheKnock);
}

INSTANTIATE_TEST_SUITE_P(Host, WinePipeAsTheFile,
                         testing::Values(PipeFileCase{"DeviceForm", "\\\\.\\pipe\\TAIL"},
                                         PipeFileCase{"DeviceFormWithSlashes", "//./pipe/TAIL"},
                                         PipeFileCase{"VerbatimForm", "\\\\?\\pipe\\TAIL"},
                                         PipeFileCase{"VerbatimFormWithSlashes", "//?/pipe/TAIL"},
                                         PipeFileCase{"DeviceFormThroughDotDot", "\\\\.\\pipe\\x\\..\\TAIL"},
                                         PipeFileCase{"ShareNamedPipe", "\\\\localhost\\pipe\\TAIL"}),
                         testing_support::ByName());

// The host took the platforms' numbering over: what is numbered alike passes
// through, the host's own uses of a number are translated, and anything past
// the shared numbering is the call's fallback (999999 here).
TEST_F(Wine, HostCodesNumberedAsThePlatformsDoPassThrough)
{
    const std::vector<std::pair<int, int>> rows = {
        // shared: DOS codes, network codes, the pipe and extended attribute codes
        {2, 2}, {3, 3}, {5, 5}, {6, 6}, {8, 8}, {15, 15}, {21, 21}, {23, 23}, {32, 32}, {33, 33}, {38, 38}, {39, 39},
        {53, 53}, {64, 64}, {80, 80}, {87, 87}, {109, 109}, {110, 110}, {112, 112}, {123, 123}, {161, 161}, {193, 193},
        {206, 206}, {215, 215}, {223, 223}, {230, 230}, {231, 231}, {233, 233}, {234, 234}, {240, 240}, {255, 255},
        // the host's own meaning of a number, or its own code for a platform's situation
        {14, 8}, {183, 80}, {216, 193}, {232, 109}, {267, 5},
        // the host's own, past or between the shared numbering
        {217, 999999}, {229, 999999}, {256, 999999}, {258, 999999}, {998, 999999}, {1359, 999999}};
    std::vector<std::string> args = {"host_codes.exe"};
    std::string expected;
    for (auto [err, code] : rows) {
        args.push_back(std::to_string(err));
        expected += std::to_string(err) + " " + std::to_string(code) + "\r\n";
    }
    auto program = start(args);
    EXPECT_EQ(exit_code(program->finish()), 0);
    EXPECT_EQ(program->out(), expected);
}

// The opens neither program makes: refused with 87 before anything is
// touched, so a file there keeps its bytes and a missing one stays missing;
// beside them, the one open each program makes.
struct OpenCase {
    const char* name;
    std::vector<std::string> probe;  // the program and its flags, after the path
    const char* existing;            // what it prints for a file that is there
    const char* missing;             // and for one that is not
};

class WineOpen : public Wine, public testing::WithParamInterface<OpenCase> {};

TEST_P(WineOpen, OnlyTheProgramsOwnOpenIsMade)
{
    make_file("kept", "the file's bytes");
    for (const char* path : {"kept", "missing"}) {
        std::vector<std::string> args = {GetParam().probe[0], path};
        args.insert(args.end(), GetParam().probe.begin() + 1, GetParam().probe.end());
        auto probe = start(args);
        EXPECT_EQ(exit_code(probe->finish()), 0) << path;
        EXPECT_EQ(probe->out(), std::string(path[0] == 'k' ? GetParam().existing : GetParam().missing) + "\r\n") << path;
    }
    EXPECT_EQ(testing_support::read_text(dir_ + "/kept"), "the file's bytes");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing"));
}

// DosOpen's flags are the open action (if it exists, if it is new) and its
// mode the access; the DOS library's flags are its own numbering's.
INSTANTIATE_TEST_SUITE_P(
    Host, WineOpen,
    testing::Values(OpenCase{"DosOpenToSendAFile", {"os2_open.exe", "1", "40"}, "0", "2"},
                    OpenCase{"DosOpenCreateIfNew", {"os2_open.exe", "11", "40"}, "87", "87"},
                    OpenCase{"DosOpenCreateOnly", {"os2_open.exe", "10", "40"}, "87", "87"},
                    OpenCase{"DosOpenReplace", {"os2_open.exe", "2", "40"}, "87", "87"},
                    OpenCase{"DosOpenReplaceOrCreate", {"os2_open.exe", "12", "40"}, "87", "87"},
                    OpenCase{"DosOpenToWrite", {"os2_open.exe", "1", "41"}, "87", "87"},
                    OpenCase{"DosOpenToReadAndWrite", {"os2_open.exe", "1", "42"}, "87", "87"},
                    OpenCase{"DosOpenWithNoAction", {"os2_open.exe", "0", "40"}, "87", "87"},
                    OpenCase{"DosLibraryOpenToRead", {"dos_open.exe", "8000"}, "3", "3"},
                    OpenCase{"DosLibraryOpenToReadAndWrite", {"dos_open.exe", "8002"}, "3", "3"},
                    OpenCase{"DosLibraryCreate", {"dos_open.exe", "8102"}, "87", "87"},
                    OpenCase{"DosLibraryTruncate", {"dos_open.exe", "8202"}, "87", "87"},
                    OpenCase{"DosLibraryExclusive", {"dos_open.exe", "8502"}, "87", "87"},
                    OpenCase{"DosLibraryAppend", {"dos_open.exe", "8009"}, "87", "87"}),
    [](const testing::TestParamInfo<OpenCase>& case_info) { return std::string(case_info.param.name); });

// Ctrl-C (SIGINT, which Wine turns into the console's Ctrl-C) ends either
// program with -1, its lines written.
TEST_F(Wine, CtrlCEndsAWaitingServerWithMinusOne)
{
    make_file("f", "x");
    auto server = start_waiting_server("f", "receiver.exe");
    server->signal(SIGINT);
    EXPECT_EQ(exit_code(server->finish()), 255);
    EXPECT_EQ(server->out(), "Starting the SERVER Process\r\n"
                             "SERVER: Pipe " + pipe_ + " was created successfully and is now ready for use.\r\n"
                             "SERVER: Starting the Client Process\r\n"
                             "SERVER: Set DosConnectNPipe()\r\n");
}

TEST_F(WineHeld, CtrlCEndsAReadingClientWithMinusOne)
{
    auto holder = hold(pipe_, "self", {"--hold"});
    auto client = start({"client.exe", kPlaceholder});
    ASSERT_TRUE(client->wait_for_output("CLIENT: Sent handshake to the Server! \r\n")) << client->out();
    client->signal(SIGINT);
    EXPECT_EQ(exit_code(client->finish()), 255);
    EXPECT_TRUE(holder->child().wait_for_output(kSawOnlyTheKnock)) << holder->child().out();
    holder->child().signal(SIGKILL);
}

TEST_F(Wine, AKilledServerIsAnEarlyEndToTheClient)
{
    // More than Wine moves before the client is stopped, so that the server is still writing.
    make_file("big", pattern(32 << 20));
    auto server = start_waiting_server("big", "receiver.exe");
    auto client = start({"client.exe", kPlaceholder});
    ASSERT_TRUE(client->wait_for_output("CLIENT: Sent handshake to the Server! \r\n")) << client->out();
    client->signal(SIGSTOP);
    server->signal(SIGKILL);
    server->finish();
    client->signal(SIGCONT);
    EXPECT_EQ(exit_code(client->finish()), 255);
    EXPECT_TRUE(std::regex_search(client->out(), std::regex(R"(CLIENT ERROR: The pipe ended early: .* needed \d+ bytes, \d+ arrived\.\r\n$)")))
        << client->out();
    EXPECT_EQ(client->out().find("CLIENT: Done!"), std::string::npos) << client->out();
}

}  // namespace
