// What the programs do when the process they run in is short of something
// it usually has: standard descriptors closed at start, an address-space
// limit, a descriptor limit that makes the session's setup fail.
#include "case_name.h"
#include "child.h"
#include "connection.h"
#include "npipe.h"
#include "pipe_directory.h"
#include "pipe_path.h"
#include "process.h"
#include "sanitizers.h"
#include "transfer.h"
#include "transfer_fixture.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using testing_support::binary;
using testing_support::Child;
using testing_support::ChildOptions;
using testing_support::eventually;
using testing_support::expected_stream;
using testing_support::pattern;

using Limits = testing_support::ScratchDirectory;

std::string shell_word(const std::string& word) { return "'" + word + "'"; }

// The shell's words that close each descriptor named in `closed` ("012").
std::string closings(const std::string& closed)
{
    std::string words;
    for (char fd : closed) words += std::string(" ") + fd + (fd == '0' ? "<&-" : ">&-");
    return words;
}

// ---- Closed standard descriptors ------------------------------------------

std::string closed_name(const testing::TestParamInfo<const char*>& info) { return std::string("Closed") + info.param; }

// A peer that takes no ring (as socat would be): everything comes on the socket.
std::string receive_on_the_socket(const std::string& socket_path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    std::string received;
    // The socket's file is there a moment before the server listens on it.
    bool connected = eventually([&] {
        return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 || errno != ECONNREFUSED;
    });
    if (connected && send(fd, READY_MESSAGE, READY_MESSAGE_LENGTH, MSG_NOSIGNAL) == static_cast<ssize_t>(READY_MESSAGE_LENGTH)) {
        char buffer[65536];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof(buffer))) > 0) received.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return received;
}

class ServerWithClosed : public Limits, public testing::WithParamInterface<const char*> {};

// An outside client receives the stream; nothing the server prints may be in
// it, nor in the pipe's lock file.
TEST_P(ServerWithClosed, SendsExactlyTheStreamAndPrintsIntoNoFileOfItsOwn)
{
    std::string pipe = unique_pipe_name(std::string("closed_server_") + GetParam());
    std::string dir;
    npipe::Endpoint endpoint;
    ASSERT_EQ(npipe::pipe_directory(true, &dir), 0);
    ASSERT_EQ(npipe::map_pipe_name(dir, pipe, &endpoint), 0);
    std::string content = pattern(100000);
    make_file("f", content);
    ChildOptions options;
    options.cwd = dir_;
    Child server({"/bin/sh", "-c",
                  "exec " + shell_word(binary("server")) + " " + shell_word(pipe) + " f /bin/true" + closings(GetParam())},
                 options);
    struct stat st {};
    ASSERT_TRUE(eventually([&] { return lstat(endpoint.socket_path.c_str(), &st) == 0; }));
    int lock = open(endpoint.lock_path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);

    std::string received = receive_on_the_socket(endpoint.socket_path);
    std::string expected = expected_stream("f", content);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the stream differs; past its end: "
                                      << received.substr(std::min(received.size(), expected.size()));
    int status = server.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << server.err();
    ASSERT_EQ(fstat(lock, &st), 0);
    EXPECT_EQ(st.st_size, 0) << "report lines went into the lock file";
    close(lock);
}

INSTANTIATE_TEST_SUITE_P(Limits, ServerWithClosed, testing::Values("0", "1", "01", "2", "012"), closed_name);

class ClientWithClosed : public Limits, public testing::WithParamInterface<const char*> {};

// We are the server: the real client's readiness must come alone, with its
// ring, and nothing it prints may follow it into the pipe.
TEST_P(ClientWithClosed, SendsItsReadinessAloneAndOffersItsRing)
{
    std::string pipe = unique_pipe_name(std::string("closed_client_") + GetParam());
    npipe::Server server;
    ASSERT_EQ(npipe::create(pipe.c_str(), &server), 0);
    Child client({"/bin/sh", "-c", "exec " + shell_word(binary("client")) + " " + shell_word(pipe) + closings(GetParam())});
    ASSERT_EQ(npipe::wait_for_client(&server), 0);

    char ready[READY_MESSAGE_LENGTH];
    std::size_t got = 0;
    ASSERT_EQ(npipe::read_full(server.fd, ready, sizeof(ready), &got), 0);
    ASSERT_EQ(got, sizeof(ready));
    EXPECT_EQ(std::memcmp(ready, READY_MESSAGE, sizeof(ready)), 0) << std::string(ready, sizeof(ready));
    npipe::detail::Connection* end = npipe::detail::find(server.fd);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->offered_count, 1) << "the client offered no ring with its readiness";

    std::string stream = expected_stream("f", pattern(300000));
    std::size_t put = 0;
    for (std::size_t at = 0; at < stream.size(); at += TRANSFER_BLOCK_SIZE) {
        std::size_t n = std::min<std::size_t>(TRANSFER_BLOCK_SIZE, stream.size() - at);
        ASSERT_EQ(npipe::write_full(server.fd, stream.data() + at, n, &put), 0);
    }
    int status = client.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << client.err();
    // After the readiness the client sends nothing: the socket has only its end.
    char extra[64];
    ssize_t n = recv(end->socket_fd, extra, sizeof(extra), MSG_DONTWAIT);
    EXPECT_LE(n, 0) << std::string(extra, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    npipe::close(&server);
}

INSTANTIATE_TEST_SUITE_P(Limits, ClientWithClosed, testing::Values("0", "1", "01", "012"), closed_name);

// The service's record follows the end it handed out, whatever number was free.
TEST(LimitsService, AClientEndNeverTakesAStandardDescriptorsNumber)
{
    std::string pipe = "\\PIPE\\test\\closed_zero_" + std::to_string(getpid());
    npipe::Server server;
    ASSERT_EQ(npipe::create(pipe.c_str(), &server), 0);
    int saved = fcntl(0, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(saved, 0);
    close(0);
    int fd = -1;
    int err = npipe::open(pipe.c_str(), &fd);
    ASSERT_EQ(dup2(saved, 0), 0);
    close(saved);
    ASSERT_EQ(err, 0);
    EXPECT_GT(fd, 2);
    npipe::detail::Connection* end = npipe::detail::find(fd);
    ASSERT_NE(end, nullptr);
    EXPECT_GE(end->offered_memfd, 0);
    EXPECT_EQ(npipe::detail::find(0), nullptr);
    npipe::close_end(fd);
    npipe::close(&server);
}

// ---- A failing session setup --------------------------------------------

// The server's report lines go into a pipe filled so that its third line
// ("Starting the Client Process", just before the session starts) waits; while
// it waits its descriptor limit drops below its own descriptors, so the start
// of the session has no descriptor left for its setup: too many files open.
TEST_F(Limits, ASessionWhoseSetupFailsIsNotStarted)
{
    std::string pipe = unique_pipe_name("spawn_setup");
    make_file("f", "x");
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    int capacity = fcntl(out[1], F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    std::string first = "Starting the SERVER Process\n";
    std::string second = "SERVER: Pipe " + pipe + " was created successfully and is now ready for use.\n";
    std::string filler(static_cast<std::size_t>(capacity) - first.size() - second.size(), '.');
    ASSERT_EQ(write(out[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    std::string server_path = binary("server");
    std::vector<char*> argv{server_path.data(), pipe.data(), const_cast<char*>("f"), const_cast<char*>("/bin/true"),
                            nullptr};
    // The leak checker of the sanitizers' build needs descriptors of its own at the end.
    std::vector<std::string> env{"ASAN_OPTIONS=detect_leaks=0"};
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, server_path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    ASSERT_EQ(spawned, 0);
    testing_support::ForkedChild server(pid);

    // Waiting in a write to its standard output: the third line.
    ASSERT_TRUE(eventually([&] {
        return testing_support::read_text("/proc/" + std::to_string(pid) + "/syscall").rfind("1 0x1 ", 0) == 0;
    }));
    rlimit few{3, 3};
    rlimit old {};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &few, &old), 0);

    std::string printed;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[65536];
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline || poll(&p, 1, 100) < 0) break;
        if (p.revents == 0) continue;
        ssize_t n = read(out[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        printed.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    server.signal(SIGKILL);
    server.finish();
    printed = printed.substr(filler.size());
    EXPECT_NE(printed.find("SERVER: Starting the Client Process\nDosStartSession ERROR: return code = 4"), std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("DosConnectNPipe"), std::string::npos) << printed;
}

// ---- Address-space limits -----------------------------------------------

constexpr bool kSanitized = testing_support::kAddressSanitized || testing_support::kThreadSanitized;

constexpr long kKiB = 1024;

testing_support::RunResult run_limited(long limit, const std::vector<std::string>& argv, const std::string& cwd = {})
{
    std::vector<std::string> all{"/usr/bin/prlimit", "--as=" + std::to_string(limit)};
    all.insert(all.end(), argv.begin(), argv.end());
    ChildOptions options;
    options.cwd = cwd;
    return testing_support::run(all, options, std::chrono::seconds(20));
}

// The lowest limit, to a page, at which `starts` holds for a run of `argv`.
template <typename Starts>
long lowest_limit(const std::vector<std::string>& argv, Starts starts)
{
    long low = 64 * kKiB;
    long high = 64 * 1024 * kKiB;
    EXPECT_TRUE(starts(run_limited(high, argv))) << argv[0] << " does not start even at " << high;
    while (high - low > 4 * kKiB) {
        long middle = (low + high) / 2 / (4 * kKiB) * (4 * kKiB);
        (starts(run_limited(middle, argv)) ? high : low) = middle;
    }
    return high;
}

bool ended_with_usage(const testing_support::RunResult& r, const char* text)
{
    return r.exit_code() == 255 && r.out.find(text) != std::string::npos;
}

// Every line of the client that ran ends its report: the speed, or an error.
bool client_lines_complete(const std::string& out)
{
    if (out.find("CLIENT: Client Process has now started!") == std::string::npos) return false;
    std::size_t last = out.rfind("CLIENT");
    std::string line = out.substr(last, out.find('\n', last) - last);
    return line.find("Transfer speed was") != std::string::npos || line.find("ERROR") != std::string::npos ||
           line.find("Error") != std::string::npos || line.find("rc =") != std::string::npos;
}

bool server_lines_complete(const testing_support::RunResult& r)
{
    if (r.exit_code() == 0) return r.out.find("SERVER: Done!\n") != std::string::npos;
    return r.exit_code() == 255 && (r.out.find("ERROR") != std::string::npos || r.out.find("Error") != std::string::npos);
}

class AddressSpace : public Limits {
protected:
    void SetUp() override
    {
        if (kSanitized) {
            GTEST_SKIP() << "the sanitizers' runtime cannot start under a small address-space limit";
        }
        if (access("/usr/bin/prlimit", X_OK) != 0) {
            GTEST_SKIP() << "no prlimit here";
        }
        Limits::SetUp();
        minimal_ = lowest_limit({binary("minimal_static")}, [](const auto& r) { return r.exit_code() == 0; });
    }

    long minimal_ = 0;
};

// From the least a program of the kind needs up by a MiB, a page at a time:
// each run ends as it should, saying why, or (below what the server's own
// start needs, a matter of its size) the C library's start ends it before any
// of its code runs.
TEST_F(AddressSpace, EveryRunOfBothProgramsEndsWithItsLines)
{
    long server_start = lowest_limit({binary("server")}, [](const auto& r) { return ended_with_usage(r, "Usuage"); });
    RecordProperty("minimal_static_start_kib", std::to_string(minimal_ / kKiB));
    RecordProperty("server_start_kib", std::to_string(server_start / kKiB));
    std::printf("a minimal static program starts at %ld KiB, the server at %ld KiB\n", minimal_ / kKiB,
                server_start / kKiB);
    make_file("f", pattern(300000));
    for (long limit = minimal_; limit <= minimal_ + 1024 * kKiB; limit += 4 * kKiB) {
        auto r = run_limited(limit, {binary("server"), unique_pipe_name("as"), "f", binary("client")}, dir_);
        std::string where = "under --as=" + std::to_string(limit) + "\n" + r.out + r.err;
        bool not_started = r.out.empty() && (WIFSIGNALED(r.status) || r.exit_code() == 127);
        if (not_started && limit < server_start + 8 * kKiB) continue;
        ASSERT_TRUE(server_lines_complete(r)) << "status " << r.status << " " << where;
        if (r.out.find("CLIENT:") != std::string::npos) {
            ASSERT_TRUE(client_lines_complete(r.out)) << where;
        }
        ASSERT_EQ(r.err.find("terminate"), std::string::npos) << where;
    }
}

// The client alone under the limit, from the least it needs to start.
TEST_F(AddressSpace, EveryRunOfTheClientAloneEndsWithItsLines)
{
    long client_start =
        lowest_limit({binary("client")}, [](const auto& r) { return ended_with_usage(r, "Invalid number"); });
    std::printf("the client starts at %ld KiB\n", client_start / kKiB);
    make_file("f", pattern(300000));
    std::string wrapper = make_file("limited_client.sh", "#!/bin/sh\nexec /usr/bin/prlimit --as=\"$LIMIT\" " +
                                                             shell_word(binary("client")) + " \"$@\"\n");
    chmod(wrapper.c_str(), 0755);
    for (long limit = std::max(minimal_, client_start); limit <= client_start + 1024 * kKiB; limit += 4 * kKiB) {
        ChildOptions options;
        options.cwd = dir_;
        options.env["LIMIT"] = std::to_string(limit);
        auto r = testing_support::run({binary("server"), unique_pipe_name("as_client"), "f", wrapper}, options,
                                      std::chrono::seconds(20));
        std::string where = "under --as=" + std::to_string(limit) + "\n" + r.out + r.err;
        ASSERT_TRUE(server_lines_complete(r)) << "status " << r.status << " " << where;
        ASSERT_TRUE(client_lines_complete(r.out)) << where;
        ASSERT_EQ(r.err.find("terminate"), std::string::npos) << where;
    }
}

}  // namespace

// A limit on file sizes (`ulimit -f`, in blocks of 1024 bytes) ends neither
// program: the client's ring, whose memory is sized like a file's, is left
// out where the limit is below it and the socket carries the data, and a
// report line that goes to a file at its limit is lost, as on a full disk.
struct FileSizeCase {
    const char* name;
    int blocks;
    bool output_to_a_full_file;  // one already at the limit, appended to
};

class FileSizeLimit : public Limits, public testing::WithParamInterface<FileSizeCase> {};

TEST_P(FileSizeLimit, EndsNeitherProgram)
{
    const FileSizeCase& c = GetParam();
    const std::size_t file_bytes = 1 << 20;
    make_file("f", pattern(file_bytes));
    std::string client = make_recording_client();
    std::string out_path = make_file("out", c.output_to_a_full_file ? std::string(c.blocks * 1024, '.') : "");
    std::string run = "ulimit -f " + std::to_string(c.blocks) + "; exec \"$@\"" + (c.output_to_a_full_file ? " >> out" : "");
    Child server({"/bin/sh", "-c", run, "sh", binary("server"), testing_support::ScratchDirectory::unique_pipe_name("fsize"),
                  "f", client},
                 ChildOptions{{}, dir_});
    int status = server.finish(std::chrono::seconds(30));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << server.out();
    ASSERT_TRUE(eventually([&] { return !testing_support::read_text(dir_ + "/status").empty(); }));
    EXPECT_EQ(testing_support::read_text(dir_ + "/status"), "0\n") << "the client's status";
    if (c.output_to_a_full_file) {
        EXPECT_EQ(testing_support::read_text(out_path).size(), static_cast<std::size_t>(c.blocks) * 1024);
    } else {
        EXPECT_NE(server.out().find("CLIENT: Done! " + std::to_string(file_bytes) + " Bytes were transferred"),
                  std::string::npos)
            << server.out();
        EXPECT_NE(server.out().find("SERVER: Done!\n"), std::string::npos) << server.out();
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, FileSizeLimit,
                         testing::Values(FileSizeCase{"BelowTheRingsSize", 259, false},
                                         FileSizeCase{"ReportLinesPastTheLimit", 1, true}),
                         testing_support::ByName());
