// The pipe service, from what it promises its two ends.
#include "npipe.h"

#include "connection.h"
#include "cpu_rules.h"
#include "pipe_directory.h"
#include "pipe_path.h"
#include "process.h"
#include "transfer_fixture.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <thread>
#include <vector>

namespace {

// Drives the npipe service from both ends: a ServerEnd creates a pipe under a fresh name, a
// ClientEnd opens it, wait_for_client completes the connection, and read_full and write_full then
// carry bytes whose counts and contents are checked. Until wait_for_client succeeds, the server's
// descriptor only listens, so exchanges come after it. Forked processes and threads stand in where
// one end has to block, die or compete with others. The later tests repeat traffic with and
// without the shared ring, and look into the service's own connection records to see when the ring
// is mapped.
std::string unique_name(const std::string& tag)
{
    // The process id keeps test processes running side by side apart, and the counter keeps apart
    // the names made within one process.
    static int counter = 0;
    return "\\PIPE\\npipe_test\\" + tag + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// A created server end, released at the end of the test.
struct ServerEnd {
    npipe::Server server;
    // The return code is kept rather than asserted, because several tests expect create to fail,
    // for instance with kPipeBusy.
    int result;
    // Members are initialised in declaration order, so `server` must stay above `result`: create
    // writes into it while `result` is being initialised.
    explicit ServerEnd(const std::string& name) : result(npipe::create(name.c_str(), &server)) {}
    // Runs after a failed create too, and a second time where a test has already closed the server
    // itself, so close has to accept both.
    ~ServerEnd() { npipe::close(&server); }
};

struct ClientEnd {
    // Must stay above `result`. Declared below it, this default of -1 would be applied after open
    // had stored the descriptor, and the open end would be lost.
    int fd = -1;
    int result;
    explicit ClientEnd(const std::string& name) : result(npipe::open(name.c_str(), &fd)) {}
    ~ClientEnd() { release(); }
    // Lets a test end the client early. Setting fd to -1 turns the destructor's later call into a
    // no-op; otherwise it would close the same number again, which might belong to another
    // descriptor by then.
    void release()
    {
        if (fd >= 0) npipe::close_end(fd);
        fd = -1;
    }
};

// The client connected, and its readiness (with the ring it offers) read by
// the server, as the programs begin.
void connect_with_readiness(ServerEnd& server, ClientEnd& client)
{
    // A failed ASSERT returns only from this helper, not from the test, so callers wrap the call
    // in ASSERT_NO_FATAL_FAILURE to stop there as well.
    ASSERT_EQ(server.result, 0);
    ASSERT_EQ(client.result, 0);
    ASSERT_EQ(npipe::wait_for_client(&server.server), 0);
    std::size_t n = 0;
    char ready[6];
    // Six bytes are the five letters and the terminating zero.
    ASSERT_EQ(npipe::write_full(client.fd, "READY", 6, &n), 0);
    ASSERT_EQ(npipe::read_full(server.server.fd, ready, 6, &n), 0);
}

// One round trip on a connected pair: six bytes from client to server, then four back. Both ends
// can be driven from one thread because each write is small enough to be held until the read that
// follows it.
void expect_exchange(int server_fd, int client_fd)
{
    std::size_t n = 0;
    ASSERT_EQ(npipe::write_full(client_fd, "READY", 6, &n), 0);
    char buffer[6] = {};
    // The sixth byte brings the terminating zero across, which is what lets the buffer be compared
    // as a C string below.
    ASSERT_EQ(npipe::read_full(server_fd, buffer, 6, &n), 0);
    EXPECT_EQ(n, 6u);
    EXPECT_STREQ(buffer, "READY");
    ASSERT_EQ(npipe::write_full(server_fd, "back", 4, &n), 0);
    ASSERT_EQ(npipe::read_full(client_fd, buffer, 4, &n), 0);
    // Only four bytes were overwritten, so the buffer now holds "backY" and its zero. The explicit
    // length keeps the old Y out of the comparison.
    EXPECT_EQ(std::string(buffer, 4), "back");
}

// The open succeeds before the server waits: the connection stays queued until wait_for_client
// takes it, so one thread can play both ends in turn.
TEST(PipeService, ClientOpensBeforeTheWait)
{
    std::string name = unique_name("before");
    ServerEnd s(name);
    ASSERT_EQ(s.result, 0);
    ClientEnd c(name);
    ASSERT_EQ(c.result, 0);
    ASSERT_EQ(npipe::wait_for_client(&s.server), 0);
    expect_exchange(s.server.fd, c.fd);
}

// Ends numbered past the descriptors the service indexes directly are found
// by a look at every slot instead: they read and write as any other.
TEST(PipeService, EndsWithLargeDescriptorNumbersWork)
{
    rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Kept so that the limit can be put back at the end; the change affects the whole process, and
    // with it the tests that run afterwards.
    const rlimit before = limit;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1200) GTEST_SKIP() << "needs 1200 descriptors";
    // Aims at 4096 descriptors, or the hard limit if that is lower: a hard limit of 2000 gives
    // 2000, an unlimited one gives 4096.
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? 4096 : std::min<rlim_t>(limit.rlim_max, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    // Every number below 1100 taken, so the ends' sockets get larger ones.
    std::vector<int> fillers;
    // open returns the lowest free number, so the first result of 1100 or more shows that the
    // numbers below are all taken.
    for (int fd = open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0 && fd < 1100;
         fd = open("/dev/null", O_RDONLY | O_CLOEXEC))
        fillers.push_back(fd);
    {
        std::string name = unique_name("large");
        ServerEnd s(name);
        ClientEnd c(name);
        // EXPECT and the condition below are used instead of ASSERT, which would return at once
        // and leave the fillers open and the limit raised.
        EXPECT_EQ(s.result, 0);
        EXPECT_EQ(c.result, 0);
        if (s.result == 0 && c.result == 0) {
            EXPECT_GE(c.fd, 1100);
            EXPECT_EQ(npipe::wait_for_client(&s.server), 0);
            EXPECT_GE(s.server.fd, 1100);
            expect_exchange(s.server.fd, c.fd);
        }
    }
    for (int fd : fillers) close(fd);
    setrlimit(RLIMIT_NOFILE, &before);
}

TEST(PipeService, ClientOpensDuringTheWait)
{
    std::string name = unique_name("during");
    ServerEnd s(name);
    ASSERT_EQ(s.result, 0);
    // The client is a process of its own, as it is in use, and opens once
    // the server is seen waiting.
    const pid_t server = getpid();
    pid_t client = fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
        // From here to _exit the code runs in the child, which must not return into the test
        // framework.
        testing_support::leave_test_deadline();
        alarm(20);  // ends it, whatever the server does
        while (!testing_support::blocked_in(server, SYS_accept4)) usleep(1000);
        ClientEnd c(name);
        std::size_t n = 0;
        char back[4] = {};
        // The exit status is the child's only report: 0 if the open, the write and the four-byte
        // answer all succeeded. _exit skips destructors, so the child's copy of the ServerEnd is
        // not closed from here.
        _exit(c.result == 0 && npipe::write_full(c.fd, "READY", 6, &n) == 0 &&
                      npipe::read_full(c.fd, back, 4, &n) == 0 && std::string(back, 4) == "back"
                  ? 0
                  : 1);
    }
    // The result is stored and judged only after waitpid, so a failed wait still leaves the child
    // collected rather than abandoned.
    int wait_result = npipe::wait_for_client(&s.server);
    char buffer[6] = {};
    std::size_t n = 0;
    if (wait_result == 0 && npipe::read_full(s.server.fd, buffer, 6, &n) == 0)
        npipe::write_full(s.server.fd, "back", 4, &n);
    int status = 0;
    ASSERT_EQ(waitpid(client, &status, 0), client);
    EXPECT_EQ(wait_result, 0);
    EXPECT_STREQ(buffer, "READY");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "client status " << status;
}

TEST(PipeService, NamesAreCaseInsensitiveAndMayBe255Long)
{
    for (std::string name : {unique_name("CaSe"), "\\PIPE\\" + std::string(249, 'L')}) {
        ServerEnd s(name);
        ASSERT_EQ(s.result, 0) << name;
        std::string other_case = name;
        // Flips the case of every letter, the prefix included: \PIPE\npipe_test\CaSe becomes
        // \pipe\NPIPE_TEST\cAsE, while digits and punctuation stay as they are.
        for (char& ch : other_case) ch = static_cast<char>(std::isupper(static_cast<unsigned char>(ch)) ? std::tolower(ch) : std::toupper(ch));
        ClientEnd c(other_case);
        ASSERT_EQ(c.result, 0) << other_case;
        ASSERT_EQ(npipe::wait_for_client(&s.server), 0);
        expect_exchange(s.server.fd, c.fd);
    }
}

TEST(PipeService, RefusesNamesOutsideThePipeNamespace)
{
    // In turn: no leading backslash, the prefix with nothing after it, an ordinary file path, and
    // an empty name. Creating and opening must give the same answer.
    for (const char* name : {"PIPE\\X", "\\PIPE\\", "/tmp/x", ""}) {
        npipe::Server server;
        EXPECT_EQ(npipe::create(name, &server), npipe::kNotAPipeName) << name;
        int fd;
        EXPECT_EQ(npipe::open(name, &fd), npipe::kNotAPipeName) << name;
    }
}

TEST(PipeService, ALiveNameIsBusyAndANameWithoutServerIsNotFound)
{
    std::string name = unique_name("busy");
    {
        ServerEnd first(name);
        ASSERT_EQ(first.result, 0);
        ServerEnd second(name);
        EXPECT_EQ(second.result, npipe::kPipeBusy);
    }
    // Both ServerEnds have been closed by the end of the block, so the name must now answer
    // exactly like one that was never created.
    ClientEnd c(name);
    EXPECT_EQ(c.result, ENOENT);
    ClientEnd never(unique_name("never"));
    EXPECT_EQ(never.result, ENOENT);
}

TEST(PipeService, ANameLeftByAKilledServerIsReclaimed)
{
    std::string name = unique_name("killed");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The server lives in a process of its own because SIGKILL gives it no chance to close:
    // whatever it put in place for the name stays behind.
    testing_support::ForkedChild child = testing_support::fork_child([&] {
        close(ready[0]);
        npipe::Server server;
        char ok = npipe::create(name.c_str(), &server) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        pause();
        return 0;
    });
    // Only the child holds the write end: should it die first, the read ends at once.
    close(ready[1]);
    char ok = 0;
    // Blocks until the child has tried to create the pipe. One byte is its verdict; a count of 0
    // means it died without giving one.
    ssize_t got = read(ready[0], &ok, 1);
    close(ready[0]);
    ASSERT_EQ(got, 1);
    ASSERT_EQ(ok, 'y');
    {
        ServerEnd while_alive(name);
        EXPECT_EQ(while_alive.result, npipe::kPipeBusy);
    }
    child.signal(SIGKILL);
    // The child's end is awaited before the name is tried again, so the checks below meet a dead
    // server and not a dying one.
    child.finish();

    // Tried before any new server exists: a leftover socket has to read as no server at all, and
    // only then is the name taken again.
    ClientEnd stale(name);
    EXPECT_EQ(stale.result, ENOENT) << "the dead server's socket must not look busy";
    ServerEnd again(name);
    ASSERT_EQ(again.result, 0);
    ClientEnd c(name);
    ASSERT_EQ(c.result, 0);
    ASSERT_EQ(npipe::wait_for_client(&again.server), 0);
    expect_exchange(again.server.fd, c.fd);
}

// Servers that end remove the name's lock file; one that opened the old file
// just before must not take that file's lock for the name's. Processes that
// create and close one name over and over must never hold it two at a time.
TEST(PipeService, ServersRacingForOneNameNeverHoldItTogether)
{
    std::string name = unique_name("race");
    constexpr int kRacers = 4;
    constexpr int kRounds = 300;
    struct Shared {
        // `holders` counts the processes between a successful create and their close, `overlaps`
        // the times one entered while another was inside, and `taken` the successful creates.
        std::atomic<int> holders;
        std::atomic<int> overlaps;
        std::atomic<int> taken;
    };
    // A shared mapping stays common to parent and children across fork. Ordinary memory would be
    // copied, and each racer would count only itself.
    void* map = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* shared = new (map) Shared{};
    std::vector<testing_support::ForkedChild> racers;
    for (int r = 0; r < kRacers; ++r) {
        racers.push_back(testing_support::fork_child([&] {
            for (int round = 0; round < kRounds; ++round) {
                npipe::Server server;
                int err = npipe::create(name.c_str(), &server);
                // Losing the race is an expected outcome and uses up the round; any other error
                // ends the racer with a failing status.
                if (err == npipe::kPipeBusy) continue;
                if (err != 0) return 1;
                // fetch_add returns the value before the addition: 0 for a lone holder, 1 if
                // another racer is inside, and the latter is recorded as an overlap.
                if (shared->holders.fetch_add(1) != 0) shared->overlaps.fetch_add(1);
                shared->taken.fetch_add(1);
                sched_yield();
                // The count must drop before the close. Once the name is free another racer may
                // take it at once, and a late decrement would look like an overlap.
                shared->holders.fetch_sub(1);
                npipe::close(&server);
            }
            return 0;
        }));
    }
    for (testing_support::ForkedChild& racer : racers) {
        int status = racer.finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(shared->overlaps.load(), 0);
    // Without a single successful create, the absence of overlaps would prove nothing.
    EXPECT_GT(shared->taken.load(), 0);
    munmap(map, sizeof(Shared));
}

TEST(PipeService, OnceConnectedASecondClientIsRefusedAtOnce)
{
    std::string name = unique_name("second");
    ServerEnd s(name);
    ClientEnd first(name);
    ASSERT_EQ(first.result, 0);
    ASSERT_EQ(npipe::wait_for_client(&s.server), 0);
    ClientEnd second(name);
    EXPECT_EQ(second.result, npipe::kPipeBusy);
    // The refused attempt must not have disturbed the connection already made.
    expect_exchange(s.server.fd, first.fd);
}

TEST(PipeService, AClientQueuedBehindTheOneTakenSeesTheEndInsteadOfHanging)
{
    std::string name = unique_name("queued");
    ServerEnd s(name);
    ClientEnd first(name);
    // Both opens succeed because nobody has been accepted yet; the wait below takes the first and
    // leaves this one in the queue.
    ClientEnd queued(name);
    ASSERT_EQ(first.result, 0);
    ASSERT_EQ(queued.result, 0);
    ASSERT_EQ(npipe::wait_for_client(&s.server), 0);
    char buffer[4];
    // Starts at a value the read cannot give, so the 0 checked below must have been written by
    // read_full.
    std::size_t got = 99;
    EXPECT_EQ(npipe::read_full(queued.fd, buffer, sizeof(buffer), &got), 0);
    EXPECT_EQ(got, 0u);
    expect_exchange(s.server.fd, first.fd);
}

TEST(PipeService, AClientGoneBeforeTheWaitIsABrokenPipeUnlessItLeftData)
{
    std::string name = unique_name("gone");
    {
        ServerEnd s(name);
        ClientEnd c(name);
        ASSERT_EQ(c.result, 0);
        c.release();
        // The client left nothing behind, so the wait itself reports the loss instead of handing
        // over an empty connection.
        EXPECT_EQ(npipe::wait_for_client(&s.server), npipe::kPeerGone);
    }
    {
        ServerEnd s(name);
        ClientEnd c(name);
        std::size_t n;
        ASSERT_EQ(npipe::write_full(c.fd, "READY", 6, &n), 0);
        c.release();
        ASSERT_EQ(npipe::wait_for_client(&s.server), 0);
        char buffer[16];
        // Sixteen bytes are asked for and six exist, so the read runs on to the end and returns
        // short without an error.
        EXPECT_EQ(npipe::read_full(s.server.fd, buffer, sizeof(buffer), &n), 0);
        EXPECT_EQ(n, 6u) << "the data arrives, then the end";
    }
}

// The service reads and writes only the ends it handed out: a plain
// descriptor (a file, standard output) is the host's, and left untouched.
TEST(PipeService, OnlyItsOwnEndsAreItsToReadAndWrite)
{
    int plain[2];
    ASSERT_EQ(pipe2(plain, O_NONBLOCK), 0);  // a fault shows as a failure, not a hang
    ASSERT_EQ(::write(plain[1], "x", 1), 1);
    char bytes[2] = {};
    std::size_t n = 99;
    EXPECT_FALSE(npipe::is_end(plain[0]));
    // The descriptor is valid and has a byte ready, so EBADF comes from the service's own check.
    // The count is still set, from 99 to 0.
    EXPECT_EQ(npipe::read_full(plain[0], bytes, 1, &n), EBADF);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(npipe::write_full(plain[1], "y", 1, &n), EBADF);
    EXPECT_EQ(n, 0u);
    // Asks for two bytes although one is expected: had the refused write let its "y" through, the
    // count would be 2.
    ASSERT_EQ(::read(plain[0], bytes, 2), 1) << "the plain pipe holds only what the test wrote";
    EXPECT_EQ(bytes[0], 'x');
    close(plain[0]);
    close(plain[1]);

    std::string name = unique_name("own");
    ServerEnd s(name);
    ASSERT_EQ(s.result, 0);
    EXPECT_FALSE(npipe::is_end(s.server.fd)) << "listening, it is no end yet";
    ClientEnd c(name);
    ASSERT_EQ(c.result, 0);
    ASSERT_EQ(npipe::wait_for_client(&s.server), 0);
    EXPECT_TRUE(npipe::is_end(s.server.fd));
    EXPECT_TRUE(npipe::is_end(c.fd));
    // The number is saved because release sets c.fd to -1, and asking about -1 would not test the
    // closed end.
    int closed = c.fd;
    c.release();
    EXPECT_FALSE(npipe::is_end(closed));
}

TEST(PipeService, ReadsWaitForTheFullCountOrTheEnd)
{
    std::string name = unique_name("full");
    ServerEnd s(name);
    ClientEnd c(name);
    ASSERT_EQ(npipe::wait_for_client(&s.server), 0);

    std::thread writer([fd = c.fd] {
        std::size_t n;
        // Sent a byte at a time, so a read that returned with whatever had arrived would come back
        // short of ten.
        for (char ch : std::string("0123456789")) {
            npipe::write_full(fd, &ch, 1, &n);
            std::this_thread::yield();
        }
        npipe::write_full(fd, "end", 3, &n);
    });
    char buffer[10];
    std::size_t got = 0;
    EXPECT_EQ(npipe::read_full(s.server.fd, buffer, 10, &got), 0);
    // The join comes before the release below, so "end" is written in full before the client's
    // descriptor is closed.
    writer.join();
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    c.release();
    EXPECT_EQ(npipe::read_full(s.server.fd, buffer, 10, &got), 0);
    EXPECT_EQ(got, 3u) << "a short count with no error is the end";
    // The end can be read again: later reads keep returning success with a count of 0.
    EXPECT_EQ(npipe::read_full(s.server.fd, buffer, 10, &got), 0);
    EXPECT_EQ(got, 0u);
}

// A client of ours that speaks first offers the server a shared ring for what
// comes back; one that does not (or a peer we did not write) gets the socket.
class PipeServiceDataPath : public testing::TestWithParam<bool> {
protected:
    // Connects a client; when `client_speaks_first`, it sends its six bytes
    // and the server reads them, which moves the server's sending to the ring.
    void connect(const std::string& name)
    {
        server_ = std::make_unique<ServerEnd>(name);
        ASSERT_EQ(server_->result, 0);
        client_ = std::make_unique<ClientEnd>(name);
        ASSERT_EQ(client_->result, 0);
        ASSERT_EQ(npipe::wait_for_client(&server_->server), 0);
        // Without this step the server never reads the client's offer, so what it sends stays on
        // the socket.
        if (GetParam()) {
            std::size_t n;
            char ready[6];
            ASSERT_EQ(npipe::write_full(client_->fd, "READY", 6, &n), 0);
            ASSERT_EQ(npipe::read_full(server_->server.fd, ready, 6, &n), 0);
        }
    }
    std::unique_ptr<ServerEnd> server_;
    std::unique_ptr<ClientEnd> client_;
};

TEST_P(PipeServiceDataPath, LargeWritesArriveWholeAndInOrder)
{
    connect(unique_name("large"));
    std::vector<unsigned char> data((3 << 20) + 5);
    // i * 7 alone would repeat every 256 bytes and hide a block delivered in the wrong place. The
    // added i / 251 shifts the pattern: byte 0 is 0, while byte 256 is 1793 modulo 256, which is
    // 1.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + i / 251);
    int write_result = -1;
    // The writer needs its own thread: when a write has to wait for room, the loop below must be
    // running to make it.
    std::thread writer([&] {
        std::size_t put = 0;
        // Odd sizes, so that writes straddle the end of the ring.
        for (std::size_t at = 0; at < data.size(); at += 8191) {
            // The 3145733 bytes go out as 384 pieces of 8191 and a last one of 389.
            write_result = npipe::write_full(server_->server.fd, data.data() + at, std::min<std::size_t>(8191, data.size() - at), &put);
            if (write_result != 0) break;
        }
    });
    std::vector<unsigned char> received(data.size());
    std::size_t got = 0;
    std::size_t total = 0;
    while (total < received.size()) {
        EXPECT_EQ(npipe::read_full(client_->fd, received.data() + total, std::min<std::size_t>(10000, received.size() - total), &got), 0);
        // A count of 0 is the end of the stream. Leaving here turns lost data into a failed total
        // instead of an endless loop.
        if (got == 0) break;
        total += got;
    }
    writer.join();
    EXPECT_EQ(write_result, 0);
    EXPECT_EQ(total, data.size());
    EXPECT_TRUE(received == data);
    npipe::close(&server_->server);
    EXPECT_EQ(npipe::read_full(client_->fd, received.data(), 10, &got), 0);
    EXPECT_EQ(got, 0u) << "after the writer's end, the end";
}

TEST_P(PipeServiceDataPath, AWriteToAGoneReaderFailsWithoutASignal)
{
    connect(unique_name("reader_gone"));
    client_->release();
    std::vector<char> block(8192, 'x');
    std::size_t put = 0;
    int result = 0;
    // Up to three writes may still succeed after the reader has gone, but by the fourth the error
    // must have shown. The loop stops at the first failure so that its code is the one checked.
    for (int i = 0; i < 4 && result == 0; ++i) result = npipe::write_full(server_->server.fd, block.data(), block.size(), &put);
    EXPECT_EQ(result, EPIPE);  // and this process is still here to see it
}

TEST_P(PipeServiceDataPath, WhatWasWrittenBeforeTheWriterLeftIsStillRead)
{
    connect(unique_name("writer_gone"));
    std::size_t n;
    ASSERT_EQ(npipe::write_full(server_->server.fd, "last words", 10, &n), 0);
    npipe::close(&server_->server);
    char buffer[32];
    // Asks for more than the ten bytes written, so the read has to deliver them and then meet the
    // end, on the socket and with the ring offered alike.
    EXPECT_EQ(npipe::read_full(client_->fd, buffer, sizeof(buffer), &n), 0);
    EXPECT_EQ(std::string(buffer, n), "last words");
}

INSTANTIATE_TEST_SUITE_P(Speaker, PipeServiceDataPath, testing::Bool(), [](const testing::TestParamInfo<bool>& row) {
    return std::string(row.param ? "ClientSpeaksFirst" : "ServerSpeaksFirst");
});

// Neither end maps the client's ring unless a write goes into it: the server
// maps it at its first whole block, the client once the socket's end shows
// that the server took it. A file shorter than a block never maps it.
TEST(PipeServiceRing, IsMappedOnlyWhenAWriteGoesIntoIt)
{
    if (!npipe::detail::ring_switched_on()) GTEST_SKIP() << "the ring is switched off";
    for (bool whole_block : {false, true}) {
        SCOPED_TRACE(whole_block ? "then a whole block" : "short writes only");
        const std::string name = unique_name(whole_block ? "ring_block" : "ring_short");
        ServerEnd server(name);
        ClientEnd client(name);
        ASSERT_NO_FATAL_FAILURE(connect_with_readiness(server, client));
        std::size_t n = 0;
        // Looks past the public interface at the service's own record for the descriptor, the only
        // place where the offer and the mapping can be seen.
        npipe::detail::Connection* end = npipe::detail::find(server.server.fd);
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end->offered_count, 1) << "the client's offer is kept";
        EXPECT_FALSE(end->ring) << "mapped before any write";

        std::string expected = "name";
        ASSERT_EQ(npipe::write_full(server.server.fd, expected.data(), expected.size(), &n), 0);
        EXPECT_FALSE(end->ring) << "mapped for a write shorter than a block";
        std::thread writer;
        if (whole_block) {
            std::string block(8192, 'b');
            expected += block;
            // The block is captured by value so that the thread has its own copy. It also closes
            // the server after the write, which gives the client's loop below its end.
            writer = std::thread([&server, block] {
                std::size_t put = 0;
                npipe::write_full(server.server.fd, block.data(), block.size(), &put);
                npipe::close(&server.server);
            });
        }
        // One byte more than expected, 5 or 8197 in all, so the read cannot be satisfied by the
        // right data alone: it goes on to the end, and a surplus byte would show.
        std::string received(expected.size() + 1, '\0');
        std::size_t got = 0;
        std::size_t total = 0;
        if (!whole_block) {
            // Looked at before the close, since the record behind `end` must not be used once its
            // descriptor is gone.
            EXPECT_EQ(end->offered_count, 1);
            npipe::close(&server.server);  // and with it the offer, never mapped
        }
        int read_result = 0;
        do {
            read_result = npipe::read_full(client.fd, received.data() + total, received.size() - total, &got);
            total += got;
        } while (read_result == 0 && got > 0 && total < received.size());
        EXPECT_EQ(read_result, 0);
        if (writer.joinable()) writer.join();
        EXPECT_EQ(received.substr(0, total), expected);
        npipe::detail::Connection* client_end = npipe::detail::find(client.fd);
        ASSERT_NE(client_end, nullptr);
        ASSERT_TRUE(client_end->ring);
        // The client has a ring object in both rounds; what differs is whether the server ever
        // joined it and whether the client mapped it, once or not at all.
        EXPECT_EQ(client_end->ring->writer_came(), whole_block) << "the server took the ring";
        EXPECT_EQ(client_end->ring->counts().maps, whole_block ? 1u : 0u) << "the client's mappings of its ring";
    }
}

// A client whose read of a block waits makes its ring's pages meanwhile,
// where another CPU is allowed: the server's first block takes the ring and
// finds them made. A read shorter than a block makes none.
TEST(PipeServiceRing, ItsPagesAreMadeWhileTheClientWaitsForABlock)
{
    if (!npipe::detail::ring_switched_on()) GTEST_SKIP() << "the ring is switched off";
    const std::string name = unique_name("ring_pages");
    ServerEnd server(name);
    ClientEnd client(name);
    ASSERT_NO_FATAL_FAILURE(connect_with_readiness(server, client));
    std::size_t n = 0;
    npipe::detail::Connection* client_end = npipe::detail::find(client.fd);
    ASSERT_NE(client_end, nullptr);
    ASSERT_TRUE(client_end->ring);
    // A reference, not a copy, so the checks further down see the counts as they stand by then.
    const npipe::detail::RingCounts& counts = client_end->ring->counts();

    char name_field[4];
    ASSERT_EQ(npipe::write_full(server.server.fd, "name", 4, &n), 0);
    ASSERT_EQ(npipe::read_full(client.fd, name_field, 4, &n), 0);
    EXPECT_EQ(counts.pages_made_waiting, 0u) << "made for a read shorter than a block";

    const std::string block = testing_support::pattern(8192, 3);
    std::string received(block.size(), '\0');
    // The reader publishes its kernel thread id here, so that this thread can tell when that one,
    // and not the process's main thread, is blocked in read.
    std::atomic<pid_t> reader_tid{0};
    std::thread reader([&] {
        reader_tid = static_cast<pid_t>(syscall(SYS_gettid));
        std::size_t got = 0;
        npipe::read_full(client.fd, received.data(), received.size(), &got);
    });
    // The block may be sent only once the reader is asleep in the system call; sent earlier, it
    // could be there before the read had any reason to wait.
    EXPECT_TRUE(testing_support::eventually(
        [&] { return reader_tid.load() > 0 && testing_support::blocked_in(reader_tid.load(), SYS_read); },
        std::chrono::seconds(10)))
        << "the client's read of a block never waited";
    ASSERT_EQ(npipe::write_full(server.server.fd, block.data(), block.size(), &n), 0);
    npipe::close(&server.server);
    reader.join();
    EXPECT_EQ(received, block);
    // Whether the reader makes pages depends on the CPU rule in force where the test runs. Where
    // it does, the count must cover the header and the whole capacity; elsewhere it must be 0.
    const bool beside = platform::posix::cpu_rule_here().reader_makes_pages;
    EXPECT_EQ(counts.pages_made_waiting, beside ? npipe::detail::kHeaderBytes + client_end->ring->capacity() : 0u)
        << "the client's pages made while it waited";
    EXPECT_EQ(counts.maps, 1u);
}

TEST(PipeService, HostileNamesStayInsideThePipeDirectory)
{
    std::string dir;
    ASSERT_EQ(npipe::pipe_directory(true, &dir), 0);
    std::string all_bytes;
    // Starts at 1 because names are passed as C strings, which a zero byte would cut short. The
    // 255 values are then split 120, 120 and 15, keeping each name within the length limit.
    for (int b = 1; b < 256; ++b) all_bytes += static_cast<char>(b);
    std::vector<std::string> names = {
        "\\PIPE\\..", "\\PIPE\\.", "\\PIPE\\../../etc/passwd", "\\PIPE\\/tmp/x", "\\PIPE\\a/b",
        "\\PIPE\\" + all_bytes.substr(0, 120), "\\PIPE\\" + all_bytes.substr(120, 120),
        "\\PIPE\\" + all_bytes.substr(240)};
    std::set<std::string> before;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) before.insert(e->d_name);
        closedir(d);
    }
    for (const std::string& name : names) {
        ServerEnd s(name);
        ASSERT_EQ(s.result, 0) << name;
        ClientEnd c(name);
        ASSERT_EQ(c.result, 0) << name;
        ASSERT_EQ(npipe::wait_for_client(&s.server), 0);
        expect_exchange(s.server.fd, c.fd);
        npipe::Endpoint e;
        // Maps the name again to learn where its socket should be. The path must begin with the
        // directory and hold no further slash, so it names a direct entry there.
        ASSERT_EQ(npipe::map_pipe_name(dir, name, &e), 0);
        EXPECT_EQ(e.socket_path.substr(0, dir.size() + 1), dir + "/");
        EXPECT_EQ(e.socket_path.find('/', dir.size() + 1), std::string::npos) << e.socket_path;
        // Checked while the server is still alive, so the computed path is shown to be the one
        // really in use.
        EXPECT_EQ(access(e.socket_path.c_str(), F_OK), 0) << e.socket_path;
    }
    EXPECT_NE(access("/etc/passwd.sock", F_OK), 0);
}

}  // namespace
