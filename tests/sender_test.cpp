// The server sends a file: a receiver of our own speaks the client's side of
// the wire and checks every byte.
#include "case_name.h"
#include "child.h"
#include "npipe.h"
#include "pipe_directory.h"
#include "pipe_path.h"
#include "transfer_fixture.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <vector>

namespace {

using testing_support::binary;
using testing_support::Child;
using testing_support::ChildOptions;
using testing_support::expected_stream;
using testing_support::pattern;
using testing_support::receive_all;

// The lookahead sets the width of the speed field: at least ten characters before the blank that
// precedes "bytes/second", so "inf" needs seven blanks in front of it. The pattern checks form
// only; the numbers are compared in expect_transfer.
const std::regex kTimingLines(
    "SERVER: Transfer took \\d+\\.\\d{4} seconds\n"
    "SERVER: Transfer speed was (?=[ 0-9.inf]{10,} )( *\\d+\\.\\d{4}| *inf) bytes/second\n");

// This build's server, or another build's where NPIPE_TEST_SERVER names it
// (a 32-bit host's, or a script that runs one under qemu), so that the same
// checks of every byte hold for it too.
std::string server_under_test()
{
    // A variable that is set but empty counts as not set, so the server of this build runs.
    const char* other = std::getenv("NPIPE_TEST_SERVER");
    return other != nullptr && *other != '\0' ? other : binary("server");
}

class FileSender : public testing_support::ScratchDirectory {
protected:
    // Starts the real server, in the scratch directory, on `file_arg` as its
    // command line gives it, and waits until its pipe exists.
    std::unique_ptr<Child> start_server(const std::string& pipe, const std::string& file_arg)
    {
        ChildOptions options;
        options.cwd = dir_;
        // The client the server is told to start is /bin/true, which ends without touching the
        // pipe. That leaves the pipe to the test, which connects as the client itself.
        auto server = std::make_unique<Child>(
            std::vector<std::string>{server_under_test(), pipe, file_arg, "/bin/true"}, options);
        // ASSERT_TRUE can't be used in a function that returns a value, so a server that never
        // reports its pipe is recorded as a failure and still handed back to the caller.
        EXPECT_TRUE(server->wait_for_output("was created successfully")) << server->out();
        return server;
    }

    static std::string prologue(const std::string& pipe)
    {
        // What the server prints before it deals with the file. The failure tests compare this
        // text plus one error as the entire output, so a change of wording in the server has to be
        // made here too.
        return "Starting the SERVER Process\n"
               "SERVER: Pipe " + pipe + " was created successfully and is now ready for use.\n"
               "SERVER: Starting the Client Process\n"
               "SERVER: Set DosConnectNPipe()\n";
    }

    // Runs a whole transfer of `content`, saved under `file_name`, and checks
    // the stream and the report.
    void expect_transfer(const std::string& file_name, const std::string& content,
                         const std::string& handshake = std::string("READY\0", 6))
    {
        // The name is relative on purpose: the server runs in the scratch directory, and the
        // stream must carry the name just as the command line gave it.
        make_file(file_name, content);
        std::string pipe = unique_pipe_name("send");
        auto server = start_server(pipe, file_name);
        std::string received = receive_all(pipe, handshake);
        int status = server->finish();
        // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not megabytes of
        // binary data.
        EXPECT_TRUE(received == expected_stream(file_name, content))
            << "received " << received.size() << " bytes, expected " << expected_stream(file_name, content).size();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server->out();
        const std::string& out = server->out();
        // This has to stop the test on failure: the substr below throws if the output is shorter
        // than the prologue. rfind with position 0 tests for a prefix only.
        ASSERT_EQ(out.rfind(prologue(pipe), 0), 0u) << out;
        std::string rest = out.substr(prologue(pipe).size());
        std::smatch m;
        // The pattern has no anchor of its own, so position 0 is what rules out stray output
        // between the prologue and the timing lines. The match holds iterators into `rest`, which
        // must stay unchanged until the last check.
        EXPECT_TRUE(std::regex_search(rest, m, kTimingLines) && m.position(0) == 0) << rest;
        EXPECT_TRUE(testing_support::consistent_report(testing_support::timing_report(rest, "SERVER"), content.size()))
            << rest;
        EXPECT_EQ(rest.substr(static_cast<std::size_t>(m.length(0))), "SERVER: Done!\n") << rest;
    }
};

class FileSenderSizes : public FileSender, public testing::WithParamInterface<std::size_t> {};

TEST_P(FileSenderSizes, SendsHeaderAndExactlyTheFile)
{
    expect_transfer("data.bin", pattern(GetParam(), static_cast<unsigned>(GetParam())));
}

// The sizes sit around the 8192-byte block seen in the call trace at the end: one byte under,
// exact, one over, and three full blocks with no remainder. The largest, 3145745 bytes, is 384
// blocks and 17 bytes. Size 0 must give a header with nothing after it.
INSTANTIATE_TEST_SUITE_P(Sizes, FileSenderSizes,
                         testing::Values(0, 1, 100, 8191, 8192, 8193, 3 * 8192, (3u << 20) + 17),
                         testing_support::ByByteCount{});

TEST_F(FileSender, SendsTheNameAsGiven)
{
    // N counts the terminating NUL as well, so one character gives 2 and 255, the longest file
    // name Linux commonly allows, gives 256. Each call is a complete run with a server and a pipe
    // of its own.
    expect_transfer("a", "one-character name: N is 2");
    expect_transfer(std::string(255, 'n'), "the longest name: N is 256");
    expect_transfer("with blank & 'quotes'", "any bytes of a name pass");
}

TEST_F(FileSender, TakesAnySixBytesAsTheReadinessMessage)
{
    // The explicit length of 6 is needed because the message contains NUL bytes, at which a plain
    // string literal would be cut off.
    expect_transfer("f", pattern(9000), std::string("\x01\x02\0\0\xff!", 6));
}

// `rc` is the text expected in the output, where codes are printed in hexadecimal: "6e" is 110.
struct OpenFailureCase {
    const char* name;
    const char* file;  // relative to the scratch directory; "fifo" and "dir" are made first
    const char* rc;
};

class FileSenderOpenFailure : public FileSender, public testing::WithParamInterface<OpenFailureCase> {};

TEST_P(FileSenderOpenFailure, ReportsTheCodeAndSendsNothing)
{
    // Both are made for each case, though a case uses one at most. Nobody opens the fifo's other
    // end, so a plain blocking open for reading would wait there for a writer; the case expects an
    // error code instead.
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir_ + "/dir").c_str(), 0700), 0);
    std::string pipe = unique_pipe_name("openfail");
    auto server = start_server(pipe, GetParam().file);
    std::string received = receive_all(pipe);
    int status = server->finish();
    EXPECT_EQ(received, "");
    // Comparing the whole output also shows that no timing lines and no "Done!" follow the error.
    EXPECT_EQ(server->out(), prologue(pipe) + "SERVER: Error opening the file " + GetParam().file +
                                 " to transfer\nSERVER: rc = " + GetParam().rc + "\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255);
}

INSTANTIATE_TEST_SUITE_P(Files, FileSenderOpenFailure,
                         testing::Values(OpenFailureCase{"Missing", "missing", "2"}, OpenFailureCase{"ADirectory", "dir", "5"},
                                         OpenFailureCase{"AFifo", "fifo", "6e"}),
                         testing_support::ByName{});

TEST_F(FileSender, RefusesAFileTooLargeToAnnounce)
{
    std::string path = make_file("huge", "");
    // truncate gives the file its length without writing data, so the 5368709120 bytes take almost
    // no disk space. The LL matters: 5 << 30 doesn't fit in an int. The limit in the message,
    // 4294967295, is the largest 32-bit unsigned value.
    ASSERT_EQ(truncate(path.c_str(), 5LL << 30), 0);
    std::string pipe = unique_pipe_name("huge");
    auto server = start_server(pipe, "huge");
    std::string received = receive_all(pipe);
    int status = server->finish();
    EXPECT_EQ(received, "");
    EXPECT_EQ(server->out(),
              prologue(pipe) + "SERVER: ERROR: The file huge is larger than 4294967295 bytes, the most that can be sent.\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255);
}

TEST_F(FileSender, AClientGoneMidTransferIsReportedNotSurvivedAsSuccess)
{
    // The file must be much larger than what the pipe can hold. Otherwise the server could finish
    // its writes before the client closes, and there would be no failure to report.
    make_file("big", pattern(16u << 20));
    std::string pipe = unique_pipe_name("gone");
    auto server = start_server(pipe, "big");
    int fd = -1;
    ASSERT_EQ(npipe::open(pipe.c_str(), &fd), 0);
    std::size_t n;
    // Six bytes from a five-letter literal: its terminating NUL is part of the message.
    npipe::write_full(fd, "READY", 6, &n);
    char some[1000];
    // Waiting for the first 1000 bytes, header included, ensures that the server is already
    // sending when the end is closed.
    npipe::read_full(fd, some, sizeof(some), &n);
    npipe::close_end(fd);
    int status = server->finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << "status " << status;
    // How many bytes went out before the failure depends on timing, so that number is matched by
    // pattern. The total is fixed: 16 << 20 is 16777216.
    EXPECT_TRUE(std::regex_search(server->out(),
                                  std::regex("SERVER: ERROR: Writing to the pipe failed after \\d+ of 16777216 "
                                             "bytes, rc = 6d\n$")))
        << server->out();
    EXPECT_EQ(server->out().find("Done"), std::string::npos);
}

TEST_F(FileSender, AClientGoneBeforeItsReadinessMessageIsReported)
{
    // The file exists and can be opened, so the short readiness message is the only thing left to
    // fail.
    make_file("f", "contents");
    std::string pipe = unique_pipe_name("unready");
    auto server = start_server(pipe, "f");
    int fd = -1;
    ASSERT_EQ(npipe::open(pipe.c_str(), &fd), 0);
    std::size_t n;
    npipe::write_full(fd, "REA", 3, &n);
    npipe::close_end(fd);
    int status = server->finish();
    EXPECT_EQ(server->out(), prologue(pipe) + "SERVER: ERROR: The client ended before it was ready to receive: 3 of the 6 bytes of its "
                                               "readiness message arrived.\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255);
}

TEST_F(FileSender, APeerWeDidNotWriteReceivesTheSameStream)
{
    const std::string socat = "/usr/bin/socat";
    if (access(socat.c_str(), X_OK) != 0) GTEST_SKIP() << "socat is not installed";
    std::string content = pattern(100000, 7);
    make_file("f", content);
    std::string pipe = unique_pipe_name("socat");
    auto server = start_server(pipe, "f");
    // The socket's path as the README documents it.
    std::string dir;
    ASSERT_EQ(npipe::pipe_directory(false, &dir), 0);
    npipe::Endpoint endpoint;
    ASSERT_EQ(npipe::map_pipe_name(dir, pipe, &endpoint), 0);
    // The message comes from a file because it ends in a NUL, which can't be passed in a shell
    // argument.
    make_file("ready", std::string("READY\0", 6));
    // `ready` reaches its end after six bytes, while the server still has the file to send. Option
    // -t 30 lets socat go on receiving for up to 30 seconds after that; its short default could
    // cut the stream off. `ready` and `saved` are relative to the scratch directory given as the
    // working directory.
    auto r = testing_support::run(
        {"/bin/sh", "-c", "exec " + socat + " -t 30 - UNIX-CONNECT:" + endpoint.socket_path + " < ready > saved"},
        ChildOptions{{}, dir_});
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(server->finish(), 0) << server->out();
    std::string saved;
    // If the file can't be opened, `saved` stays empty and the comparison below fails, so no
    // separate check is needed.
    if (FILE* f = std::fopen((dir_ + "/saved").c_str(), "rb")) {
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) saved.append(buffer, n);
        std::fclose(f);
    }
    EXPECT_TRUE(saved == expected_stream("f", content)) << "socat saved " << saved.size() << " bytes";
}

// Whether the server reads its file ahead with a thread of its own: counted
// in /proc while a reader of ours holds it part way into the file, past the
// reads where the thread starts. Only a file of 4 MiB or more gets one, and
// only where three CPUs are allowed (the server's, the thread's, the client's).
struct ReadAheadCase {
    const char* name;
    std::size_t file_bytes;
    int cpus;  // allowed to the server
    bool thread;
};

class FileSenderReadAhead : public FileSender, public testing::WithParamInterface<ReadAheadCase> {};

// Linux lists one entry per thread under /proc/<pid>/task. The count is a snapshot, and the
// iterator throws if the process is already gone.
std::size_t thread_count(pid_t pid)
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

TEST_P(FileSenderReadAhead, RunsItsThreadOnlyForALargeFileWithThreeCpus)
{
    const ReadAheadCase& c = GetParam();
    const char* read_ahead = std::getenv("NPIPE_READAHEAD");
    if (read_ahead != nullptr && std::string(read_ahead) == "off") GTEST_SKIP() << "the read-ahead is switched off";
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    if (CPU_COUNT(&all) < c.cpus) GTEST_SKIP() << "needs " << c.cpus << " CPUs allowed";
    cpu_set_t few;
    CPU_ZERO(&few);
    // Takes the first CPUs from the allowed set, whatever their numbers: with 2, 5, 7 and 9
    // allowed and three wanted, it picks 2, 5 and 7. The comma keeps ++n under the if, so CPUs
    // that aren't allowed are not counted.
    for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < c.cpus; ++cpu)
        if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &few), ++n;
    make_file("f", pattern(c.file_bytes));
    std::string pipe = unique_pipe_name("readahead");
    // The server is allowed what the thread that starts it is allowed.
    ASSERT_EQ(sched_setaffinity(0, sizeof(few), &few), 0);
    auto server = start_server(pipe, "f");
    // The server took its CPU mask when it was started, so widening the test's own again doesn't
    // affect it. This must come before any assertion that could leave the test, or later tests
    // would inherit the narrow mask.
    ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
    ASSERT_TRUE(server->wait_for_output("SERVER: Set DosConnectNPipe()\n")) << server->out();
    // Taken once the server waits for a client and before one connects, so threads that exist from
    // startup aren't mistaken for the read-ahead.
    const std::size_t before = thread_count(server->pid());

    int fd = -1;
    ASSERT_EQ(npipe::open(pipe.c_str(), &fd), 0);
    std::size_t n = 0;
    ASSERT_EQ(npipe::write_full(fd, "READY", 6, &n), 0);
    // Only the length of this header matters: the read overwrites its bytes, and they are not
    // compared.
    std::string header = expected_stream("f", "");
    ASSERT_EQ(npipe::read_full(fd, header.data(), header.size(), &n), 0);
    // A MiB in, the server has read far past its third fill of 64 KiB, where
    // the thread starts, and is held with the rest of the file unread.
    std::vector<char> data(1 << 20);
    ASSERT_EQ(npipe::read_full(fd, data.data(), data.size(), &n), 0);
    ASSERT_EQ(n, data.size());
    // More than one under ThreadSanitizer, whose own thread starts with the first.
    EXPECT_EQ(thread_count(server->pid()) > before, c.thread)
        << "the server had " << before << " threads before it began, " << thread_count(server->pid()) << " now";
    std::size_t rest = 0;
    // A read that comes back short marks the end of the stream. For 4 MiB, three full reads are
    // followed by one of 0 bytes; for a byte less, two full reads are followed by one of 1048575.
    // Draining everything is also what lets the server finish with success.
    do {
        npipe::read_full(fd, data.data(), data.size(), &n);
        rest += n;
    } while (n == data.size());
    npipe::close_end(fd);
    EXPECT_EQ(rest, c.file_bytes - data.size());
    EXPECT_EQ(server->finish(), 0) << server->out();
}

// The first case meets both conditions exactly; each of the others misses one of them, by a single
// byte or a single CPU.
INSTANTIATE_TEST_SUITE_P(
    Files, FileSenderReadAhead,
    testing::Values(ReadAheadCase{"Of4MiBOnThreeCpus", 4u << 20, 3, true},
                    ReadAheadCase{"AByteShortOf4MiBOnThreeCpus", (4u << 20) - 1, 3, false},
                    ReadAheadCase{"Of4MiBOnTwoCpus", 4u << 20, 2, false}),
    testing_support::ByName{});

TEST(FileSenderCalls, OnePlatformCallPerMessageInWireOrder)
{
    ChildOptions options;
    options.env["OS2_FAKE_SCRIPT"] = "size=8193";
    auto r = testing_support::run({binary("server_fake"), "\\PIPE\\S", "file.txt", "C:\\CLIENT.EXE"}, options);
    EXPECT_EQ(r.exit_code(), 0) << r.out;
    // Drops the calls logged before the file is opened. If DosOpen was never logged, substr throws
    // and the test fails.
    std::string calls = r.err.substr(r.err.find("DosOpen("));
    // Handle 200 is the file and 100 the pipe. The 9-byte write is "file.txt" with its NUL, and
    // 8193 bytes go as blocks of 8192 and 1. The two seeks go to the file's end and back to its
    // start. Since the text is compared to its end, an extra read to look for the end of the file
    // would fail the test.
    EXPECT_EQ(calls, "DosOpen(file.txt,0,0,1,0x40,null)=0\n"
                     "DosSetFilePtr(200,0,2)=0\n"
                     "DosSetFilePtr(200,0,0)=0\n"
                     "DosRead(100,6)->6=0\n"
                     "DosWrite(100,4)->4=0\n"
                     "DosWrite(100,9)->9=0\n"
                     "DosWrite(100,4)->4=0\n"
                     "DosRead(200,8192)->8192=0\n"
                     "DosWrite(100,8192)->8192=0\n"
                     "DosRead(200,1)->1=0\n"
                     "DosWrite(100,1)->1=0\n");
}

}  // namespace
