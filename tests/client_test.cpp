// The client: end to end with the real server, against a scripted server of
// our own for every early end, and on its command line.
#include "case_name.h"
#include "child.h"
#include "cmdline.h"
#include "connection.h"
#include "npipe.h"
#include "transfer.h"
#include "transfer_fixture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <regex>

namespace {

using testing_support::binary;
using testing_support::Child;
using testing_support::ChildOptions;
using testing_support::pattern;

// Turns the expected text into what the client prints, with CR before each LF. It does not look
// for a CR already there, so callers pass text with bare newlines.
std::string crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The two lines the client prints once it has accepted a pipe name and before it reports the
// result of opening it. Runs refused for their arguments print only the first.
std::string client_header(const std::string& pipe)
{
    return crlf("CLIENT: Client Process has now started!\n"
                "CLIENT: Wait for the Instance of the pipe " + pipe + " \n");
}

// The timing differs on each run, so its form is checked instead. The lookahead demands at least
// ten characters before the blank in front of "bytes", the padding of a %10.4f field: "   12.5000"
// passes and "12.5000" alone does not. The speed may also be inf, for a transfer quicker than one
// tick of the clock.
const std::regex kClientTiming("CLIENT: Transfer took \\d+\\.\\d{4} seconds\r\n"
                               "CLIENT: Transfer speed was (?=[ 0-9.inf]{10,} )( *\\d+\\.\\d{4}| *inf) bytes/second\r\n$");

// Builds a number field with the same encoder the server uses, so the byte order is not spelled
// out again here. The length is passed to the string because the field may contain zero bytes,
// which would otherwise end it.
std::string wire_u32(std::uint32_t value)
{
    unsigned char field[WIRE_U32_LENGTH];
    EncodeWireU32(value, field);
    return std::string(reinterpret_cast<char*>(field), WIRE_U32_LENGTH);
}

class ClientReportLines : public testing_support::ScratchDirectory {
protected:
    struct TracedRun {
        std::string calls;   // what strace wrote
        std::string out;     // the client's own output
    };

    // The client under strace, tracing `calls`, against a server sending
    // `contents`; the client must end well.
    TracedRun trace_client(const std::string& contents, const std::string& calls)
    {
        make_file("data.bin", contents);
        std::string pipe = unique_pipe_name("traced");
        ChildOptions options;
        options.cwd = dir_;
        Child server({binary("server"), pipe, "data.bin", "/bin/true"}, options);
        EXPECT_TRUE(server.wait_for_output("was created successfully")) << server.out();
        // The leak check of a sanitized build cannot run under a tracer.
        ChildOptions traced;
        const char* asan = std::getenv("ASAN_OPTIONS");
        traced.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
        std::string trace = dir_ + "/trace";
        Child client({"/usr/bin/strace", "-o", trace, "-e", "trace=" + calls, "-e", "signal=none",
                      binary("client"), pipe},
                     traced);
        int client_status = client.finish();
        server.finish();
        EXPECT_TRUE(WIFEXITED(client_status) && WEXITSTATUS(client_status) == 0) << client.out();
        return {testing_support::read_text(trace), client.out()};
    }
};

// The parameter is the size of the transferred file in bytes.
class ClientEndToEnd : public testing_support::ScratchDirectory, public testing::WithParamInterface<std::size_t> {};

TEST_P(ClientEndToEnd, ReceivesTheWholeFileAndReportsIt)
{
    std::size_t size = GetParam();
    make_file("data.bin", pattern(size, 3));
    std::string pipe = unique_pipe_name("e2e");
    // The server runs in the scratch directory so that it can be given the bare name data.bin. It
    // sends that name as given, with its closing null: 8 + 1 = 9, the length the client must
    // report.
    ChildOptions options;
    options.cwd = dir_;
    // The server insists on starting a client program. /bin/true takes that place and ends without
    // touching the pipe, so the client started below is the one that connects.
    Child server({binary("server"), pipe, "data.bin", "/bin/true"}, options);
    // The client must not start before the pipe exists, or it would fail to open it with rc = 2.
    ASSERT_TRUE(server.wait_for_output("was created successfully")) << server.out();
    Child client({binary("client"), pipe});
    int client_status = client.finish();
    int server_status = server.finish();

    EXPECT_TRUE(WIFEXITED(server_status) && WEXITSTATUS(server_status) == 0) << server.out();
    EXPECT_NE(server.out().find("SERVER: Done!\n"), std::string::npos) << server.out();
    EXPECT_TRUE(WIFEXITED(client_status) && WEXITSTATUS(client_status) == 0) << client.out();
    std::string expected = client_header(pipe) +
                           crlf("CLIENT: Sent handshake to the Server! \n"
                                "CLIENT: Length of the File Name = 9 \n"
                                "CLIENT: File to transfer is data.bin \n"
                                "CLIENT: Size of file to transfer in bytes is " + std::to_string(size) + " \n"
                                "CLIENT: Done! " + std::to_string(size) + " Bytes were transferred by the pipe \n");
    const std::string& out = client.out();
    // This has to stop the test on a mismatch: the next check cuts the output at expected.size(),
    // and substr throws when the output is shorter than that.
    ASSERT_EQ(out.substr(0, expected.size()), expected);
    EXPECT_TRUE(std::regex_match(out.substr(expected.size()), kClientTiming)) << out;
    EXPECT_TRUE(testing_support::consistent_report(testing_support::timing_report(out, "CLIENT"), size)) << out;
}

// Size 0 sends no data block at all. The others lie just below, at and just above 8192, at an
// exact multiple of it, 24576, and at 3145745, a larger size that is no multiple.
INSTANTIATE_TEST_SUITE_P(Sizes, ClientEndToEnd,
                         testing::Values(0, 1, 100, 8191, 8192, 8193, 3 * 8192, (3u << 20) + 17),
                         testing_support::ByByteCount{});

// One scripted conversation. The stream is a std::string because it holds zero bytes, and status
// also picks the comparison: with 0 the timing lines must follow the tail, otherwise the tail must
// end the output.
struct StreamCase {
    const char* name;
    std::string stream;  // what the scripted server sends before it closes its end
    std::string tail;    // the client's lines after its handshake line, before CR LF
    int status;
};

class ClientAgainstScriptedServer : public testing::TestWithParam<StreamCase> {};

TEST_P(ClientAgainstScriptedServer, StopsWithAClearLineWhenTheStreamIsWrong)
{
    const StreamCase& c = GetParam();
    // The process id, the line and the row's name together keep test processes running side by
    // side from meeting on one pipe.
    std::string pipe = "\\PIPE\\scripted\\" + std::to_string(getpid()) + "_" + std::to_string(__LINE__) + c.name;
    npipe::Server server;
    // The pipe is made in this process before the client starts, so there is no server output to
    // wait for as in the end-to-end test.
    ASSERT_EQ(npipe::create(pipe.c_str(), &server), 0);
    Child client({binary("client"), pipe});
    ASSERT_EQ(npipe::wait_for_client(&server), 0);
    char ready[READY_MESSAGE_LENGTH];
    std::size_t n = 0;
    // The client speaks first. Its readiness message is taken off the pipe before anything is
    // sent, in the same order as the real server.
    ASSERT_EQ(npipe::read_full(server.fd, ready, sizeof(ready), &n), 0);
    EXPECT_EQ(std::string(ready, n), std::string(READY_MESSAGE, READY_MESSAGE_LENGTH));
    // The result is left unchecked because the client may stop reading early: for length_257 it
    // gives up after the four length bytes, with the name still on its way. Only what the client
    // reports counts.
    npipe::write_full(server.fd, c.stream.data(), c.stream.size(), &n);
    // Closing is what ends the stream. In the rows that stop short the client would otherwise go
    // on waiting for the missing bytes, and finish() would wait for the client.
    npipe::close(&server);
    int status = client.finish();

    std::string expected = client_header(pipe) + crlf("CLIENT: Sent handshake to the Server! \n" + c.tail);
    if (c.status == 0) {
        ASSERT_EQ(client.out().substr(0, expected.size()), expected) << client.out();
        EXPECT_TRUE(std::regex_match(client.out().substr(expected.size()), kClientTiming)) << client.out();
    } else {
        // A refused stream is compared as a whole, so a Done or timing line printed after the
        // error would fail the test too.
        EXPECT_EQ(client.out(), expected);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << "status " << status;
}

// The explicit length keeps the closing null in the string: five characters and the null make the
// 6 that the rows announce.
const std::string kName = std::string("f.txt\0", 6);

// The early rows end the stream one field later each time, and the error must name the field with
// the bytes needed and received. In length_65536 the length line shows 0, the low 16 bits of
// 65536, while the refusal shows the full number. huge_size announces 0xFFFFFFF0, which must print
// as 4294967280 and not as a negative number. A name without its null is still accepted, and the
// longest allowed is 255 characters and the null.
INSTANTIATE_TEST_SUITE_P(
    Streams, ClientAgainstScriptedServer,
    testing::Values(
        StreamCase{"nothing", "", "CLIENT ERROR: The pipe ended early: the file name's length needed 4 bytes, 0 arrived.\n", 255},
        StreamCase{"half_length", wire_u32(6).substr(0, 2),
                   "CLIENT ERROR: The pipe ended early: the file name's length needed 4 bytes, 2 arrived.\n", 255},
        StreamCase{"no_name", wire_u32(6),
                   "CLIENT: Length of the File Name = 6 \n"
                   "CLIENT ERROR: The pipe ended early: the file name needed 6 bytes, 0 arrived.\n",
                   255},
        StreamCase{"no_size", wire_u32(6) + kName,
                   "CLIENT: Length of the File Name = 6 \nCLIENT: File to transfer is f.txt \n"
                   "CLIENT ERROR: The pipe ended early: the file size needed 4 bytes, 0 arrived.\n",
                   255},
        StreamCase{"part_data", wire_u32(6) + kName + wire_u32(20000) + pattern(10000),
                   "CLIENT: Length of the File Name = 6 \nCLIENT: File to transfer is f.txt \n"
                   "CLIENT: Size of file to transfer in bytes is 20000 \n"
                   "CLIENT ERROR: The pipe ended early: the file's data needed 20000 bytes, 10000 arrived.\n",
                   255},
        StreamCase{"huge_size", wire_u32(6) + kName + wire_u32(0xFFFFFFF0u),
                   "CLIENT: Length of the File Name = 6 \nCLIENT: File to transfer is f.txt \n"
                   "CLIENT: Size of file to transfer in bytes is 4294967280 \n"
                   "CLIENT ERROR: The pipe ended early: the file's data needed 4294967280 bytes, 0 arrived.\n",
                   255},
        StreamCase{"zero_length", wire_u32(0),
                   "CLIENT: Length of the File Name = 0 \n"
                   "CLIENT ERROR: A file name length of 0 is not possible: it must be 1 to 256.\n",
                   255},
        StreamCase{"length_257", wire_u32(257) + std::string(257, 'n'),
                   "CLIENT: Length of the File Name = 257 \n"
                   "CLIENT ERROR: A file name length of 257 is not possible: it must be 1 to 256.\n",
                   255},
        StreamCase{"length_65536", wire_u32(65536),
                   "CLIENT: Length of the File Name = 0 \n"
                   "CLIENT ERROR: A file name length of 65536 is not possible: it must be 1 to 256.\n",
                   255},
        StreamCase{"unterminated_name", wire_u32(3) + "abc" + wire_u32(0),
                   "CLIENT: Length of the File Name = 3 \nCLIENT: File to transfer is abc \n"
                   "CLIENT: Size of file to transfer in bytes is 0 \n"
                   "CLIENT: Done! 0 Bytes were transferred by the pipe \n",
                   0},
        StreamCase{"longest_name", wire_u32(256) + std::string(255, 'L') + '\0' + wire_u32(1) + "x",
                   "CLIENT: Length of the File Name = 256 \nCLIENT: File to transfer is " + std::string(255, 'L') +
                       " \nCLIENT: Size of file to transfer in bytes is 1 \n"
                       "CLIENT: Done! 1 Bytes were transferred by the pipe \n",
                   0},
        StreamCase{"every_byte_value", wire_u32(2) + std::string("b\0", 2) + wire_u32(8193) + pattern(8193),
                   "CLIENT: Length of the File Name = 2 \nCLIENT: File to transfer is b \n"
                   "CLIENT: Size of file to transfer in bytes is 8193 \n"
                   "CLIENT: Done! 8193 Bytes were transferred by the pipe \n",
                   0}),
    testing_support::ByName{});

struct CommandLineCase {
    const char* name;
    const char* line;        // as a session would hand it over, split by the DOS rules
    const char* pipe_taken;  // nullptr: refused for its word count
};

class ClientCommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(ClientCommandLine, TakesExactlyOneWordAsThePipeName)
{
    std::vector<std::string> argv = {binary("client")};
    // The row's line is split here and each word becomes one argument of its own, so the client is
    // tested on the words a session would give it.
    for (std::string& word : platform::split_command_line(GetParam().line, true)) argv.push_back(word);
    auto r = testing_support::run(argv);
    // Every row fails, either for its word count or because no such pipe exists, so the exit code
    // is the same and only the output tells the two apart.
    EXPECT_EQ(r.exit_code(), 255);
    if (GetParam().pipe_taken == nullptr) {
        EXPECT_EQ(r.out, crlf("CLIENT: Client Process has now started!\n"
                              "CLIENT ERROR: Invalid number of arguements. Pipe Name must be\n"
                              "              specified on the commnad line.\n"));
    } else {
        // No such pipe: the name it looked for is the one it took.
        EXPECT_EQ(r.out, client_header(GetParam().pipe_taken) +
                             crlf("CLIENT: Error opening the Pipe in Client \nCLIENT: rc = 2 \n"));
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, ClientCommandLine,
                         testing::Values(CommandLineCase{"Empty", "", nullptr}, CommandLineCase{"OnlyBlanks", " \t ", nullptr},
                                         CommandLineCase{"TwoWords", "\\PIPE\\A \\PIPE\\B", nullptr},
                                         CommandLineCase{"AnUnquotedBlank", "\\PIPE\\with blank", nullptr},
                                         CommandLineCase{"LeadingBlanks", " \t \\PIPE\\Lead", "\\PIPE\\Lead"},
                                         CommandLineCase{"BackslashesAsTheyStand", "\\PIPE\\a\\\\b\\", "\\PIPE\\a\\\\b\\"},
                                         CommandLineCase{"AQuotedBlank", "\"\\PIPE\\with blank\"", "\\PIPE\\with blank"},
                                         CommandLineCase{"EndsAtCarriageReturn", "\\PIPE\\x\r trailing", "\\PIPE\\x"}),
                         testing_support::ByName{});

// Standard output is a plain descriptor: each of the client's lines is one
// write of its own, and none is first tried as a pipe service's socket.
TEST_F(ClientReportLines, AreOneWriteEachAndNeverASend)
{
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace";
    TracedRun run = trace_client(pattern(20000, 3), "write,sendto,sendmsg");
    ASSERT_FALSE(HasFailure());

    const std::string& calls = run.calls;
    auto count = [&](const std::regex& call) {
        return std::distance(std::sregex_iterator(calls.begin(), calls.end(), call), std::sregex_iterator());
    };
    long lines = std::count(run.out.begin(), run.out.end(), '\n');
    EXPECT_EQ(lines, 9) << run.out;
    EXPECT_EQ(count(std::regex("(^|\n)write\\(1, ")), lines) << calls;
    EXPECT_EQ(count(std::regex("(^|\n)send(to|msg)\\(1, ")), 0) << calls;
}

// At its end the client lets go of its pipe end's ring, which tells a
// server still there, and of nothing else: the kernel takes the rest back.
// Letting every slot of the layer's table go had freed the socket's buffer,
// and the heap then gave its memory back with a call of its own.
TEST_F(ClientReportLines, TheEndLetsTheRingGoAndGivesNoMemoryBack)
{
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace";
    TracedRun run = trace_client("x", "write,brk,munmap,shutdown");
    ASSERT_FALSE(HasFailure());

    const std::string& calls = run.calls;
    std::size_t last_line = calls.rfind("\nwrite(1, ");
    ASSERT_NE(last_line, std::string::npos) << calls;
    std::string after = calls.substr(last_line + 1);
    after = after.substr(after.find('\n') + 1);
    // Its ring, made at the open and never mapped, goes with a shutdown of the socket.
    if (npipe::detail::ring_switched_on()) {
        EXPECT_NE(after.find("shutdown("), std::string::npos) << after;
    }
    EXPECT_EQ(after.find("brk("), std::string::npos) << after;
    EXPECT_EQ(after.find("munmap("), std::string::npos) << after;
}

TEST(ClientOpen, ABusyPipeIsRefusedWithItsCode)
{
    std::string pipe = "\\PIPE\\client_busy_" + std::to_string(getpid());
    npipe::Server server;
    ASSERT_EQ(npipe::create(pipe.c_str(), &server), 0);
    int first = -1;
    // This first connection occupies the pipe and stays open while the client runs, so the client
    // finds it busy. The code it prints, e7, is hexadecimal for 231.
    ASSERT_EQ(npipe::open(pipe.c_str(), &first), 0);
    ASSERT_EQ(npipe::wait_for_client(&server), 0);
    auto r = testing_support::run({binary("client"), pipe});
    EXPECT_EQ(r.out, client_header(pipe) + crlf("CLIENT: Error opening the Pipe in Client \nCLIENT: rc = e7 \n"));
    EXPECT_EQ(r.exit_code(), 255);
    // Both ends are closed only after the client has finished; releasing the first one sooner
    // would end the busy state under test.
    npipe::close_end(first);
    npipe::close(&server);
}

TEST(ClientOpen, RefusesAPipeNameLongerThanItsBuffer)
{
    // The prefix has 6 characters, so with 254 more the name has 260, one past the limit. The
    // whole output is compared, which also shows that the client refuses before it prints the line
    // about waiting for the pipe.
    auto r = testing_support::run({binary("client"), "\\PIPE\\" + std::string(254, 'x')});
    EXPECT_EQ(r.out, crlf("CLIENT: Client Process has now started!\n"
                          "CLIENT ERROR: The pipe name is longer than 259 characters.\n"));
    EXPECT_EQ(r.exit_code(), 255);
}

}  // namespace
