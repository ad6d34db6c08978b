// Whether each program sees its peer's end, and how much a peer can make it
// spend: a reader that dies between two writes, a peer that hides its death
// by sending its own socket end over the pipe, and an idle peer that keeps
// waking the other side through the shared page.
#include "case_name.h"
#include "child.h"
#include "connection.h"
#include "hostile_peer.h"
#include "npipe.h"
#include "peer_socket.h"
#include "process.h"
#include "ring.h"
#include "ring_layout.h"
#include "transfer.h"
#include "traced.h"
#include "transfer_fixture.h"

#include <gtest/gtest.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <regex>
#include <thread>

namespace {

using npipe::detail::kHeaderBytes;
using npipe::detail::kNoCpu;
using testing_support::full_ring_here;
using testing_support::ring_bytes_here;
using npipe::detail::RingShared;
using testing_support::binary;
using testing_support::Child;
using testing_support::connect_by_hand;
using testing_support::cpu_seconds;
using testing_support::main_thread_user_seconds;
using testing_support::eventually;
using testing_support::expected_stream;
using testing_support::pattern;
using testing_support::read_text;
using testing_support::RingPage;
using testing_support::send_with_descriptors;

// The server may see the end as it sends the header or in the data.
constexpr const char* kServerSawTheEnd =
    "SERVER: ERROR: (Sending the file's name and size to the client failed|Writing to the pipe failed after \\d+ of "
    "\\d+ bytes), rc = 6d\n$";
// A hostile peer that moves nothing is watched this long; the side it targets
// may use a quarter of it at most.
constexpr auto kAttackTime = std::chrono::seconds(2);
constexpr double kMostCpuShare = 0.25;
// One that frees a byte at a time is watched for this many bytes (or at most
// kLongestTrickle). Each byte may cost the server a quarter of one 60 us spin
// of its own code at most: a spin is all user time, which load does not
// inflate as it does a wake's time in the kernel. Enough bytes that the
// clock ticks /proc counts in stay far from the bound.
constexpr std::uint64_t kTrickledBytes = 10000;
constexpr auto kLongestTrickle = std::chrono::seconds(10);
constexpr double kMostUserSecondsPerByte = 15e-6;
// ThreadSanitizer makes the server's own code many times dearer, and by an
// amount that varies from run to run: the other builds judge that cost.
#if defined(__SANITIZE_THREAD__)
constexpr bool kOwnCodeAtItsCost = false;
#else
constexpr bool kOwnCodeAtItsCost = true;
#endif

void futex_wake(std::atomic<std::uint32_t>& word)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// What a victim spent while it was kept waking.
struct Spent {
    double share = 0;         // of the time, on a processor
    double user_seconds = 0;  // in its own code, by its main thread
    std::uint64_t freed = 0;  // bytes of room given to it
};

// Every 50 us until `enough` (given the bytes freed and the time gone):
// tells the victim that this end runs on no CPU of its own (so it would
// spin), does `step` to the page (which returns the bytes it freed), clears
// the word the victim sleeps on and wakes it.
template <typename Step, typename Enough>
Spent keep_waking(pid_t victim, std::atomic<std::uint32_t>& victim_sleeping, std::atomic<std::uint32_t>& my_cpu,
                  Step step, Enough enough)
{
    double before = cpu_seconds(victim);
    double user_before = main_thread_user_seconds(victim);
    Spent spent;
    auto start = std::chrono::steady_clock::now();
    while (!enough(spent.freed, std::chrono::steady_clock::now() - start)) {
        my_cpu.store(kNoCpu);
        spent.freed += step();
        victim_sleeping.store(0);
        futex_wake(victim_sleeping);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    spent.share = (cpu_seconds(victim) - before) / wall;
    spent.user_seconds = main_thread_user_seconds(victim) - user_before;
    return spent;
}

bool for_the_attack_time(std::uint64_t, std::chrono::steady_clock::duration gone) { return gone >= kAttackTime; }

char process_state(pid_t pid)
{
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    std::size_t end_of_name = stat.rfind(')');
    return end_of_name == std::string::npos || end_of_name + 2 >= stat.size() ? '?' : stat[end_of_name + 2];
}

// What each group shares: a pipe of its own, the real server started on a
// file, and the check that it saw its reader's end.
class Liveness : public testing_support::ScratchDirectory {
protected:
    void SetUp() override
    {
        ScratchDirectory::SetUp();
        pipe_ = unique_pipe_name("liveness");
    }

    std::unique_ptr<Child> start_server(const std::string& file)
    {
        auto server = start_server_in_scratch(pipe_, file, "/bin/true");
        EXPECT_TRUE(server->wait_for_output("SERVER: Set DosConnectNPipe()\n")) << server->out();
        return server;
    }

    // The server must see its reader's end and say so, never "Done!"; one
    // still waiting after a while is ended with Ctrl-C and the case fails.
    static void expect_failed_write(Child& server)
    {
        bool ended = eventually([&] { return !server.running(); }, std::chrono::seconds(10));
        if (!ended) server.signal(SIGINT);
        int status = server.finish(std::chrono::seconds(5));
        ASSERT_TRUE(ended) << "the server never saw its reader's end\n" << server.out();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << "status " << status << "\n" << server.out();
        EXPECT_EQ(server.out().find("SERVER: Done!"), std::string::npos) << server.out();
        EXPECT_TRUE(std::regex_search(server.out(), std::regex(kServerSawTheEnd))) << server.out();
    }

    std::string pipe_;
};

// How the server is set up before its reader dies.
enum class Inherited { kNothing, kSigioIgnored, kSigioBlocked, kBothNoticeSignalsBlocked };
struct ServerSetup {
    const char* name;
    bool no_queued_signals;  // RLIMIT_SIGPENDING 0: the kernel can queue it no signal
    Inherited inherited;     // what the server is started with, as a shell or a parent may leave it
};

// Sets what a process started meanwhile inherits of the signals that carry
// the notice of a reader's end, and puts this process's own back after.
class InheritedSignals {
public:
    explicit InheritedSignals(Inherited what)
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGIO);
        if (what == Inherited::kBothNoticeSignalsBlocked) sigaddset(&set, npipe::detail::notice_signal());
        if (what == Inherited::kSigioIgnored) ignoring_ = sigaction(SIGIO, &ignore(), &old_action_) == 0;
        if (what == Inherited::kSigioBlocked || what == Inherited::kBothNoticeSignalsBlocked)
            blocking_ = sigprocmask(SIG_BLOCK, &set, &old_mask_) == 0;
    }
    ~InheritedSignals()
    {
        if (ignoring_) sigaction(SIGIO, &old_action_, nullptr);
        if (blocking_) sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    InheritedSignals(const InheritedSignals&) = delete;
    InheritedSignals& operator=(const InheritedSignals&) = delete;

private:
    static const struct sigaction& ignore()
    {
        static struct sigaction action = [] {
            struct sigaction a {};
            a.sa_handler = SIG_IGN;
            sigemptyset(&a.sa_mask);
            return a;
        }();
        return action;
    }
    struct sigaction old_action_ {};
    sigset_t old_mask_ {};
    bool ignoring_ = false;
    bool blocking_ = false;
};

class ReaderKilledBetweenWrites : public Liveness, public testing::WithParamInterface<ServerSetup> {};

// A reader of ours that has read everything in a full ring, and is killed
// while the server is held before its next write. Every write that begins
// after that must fail, though what is left would fit in the ring. With no
// queued signal left to the server, the kernel tells it of the end by plain
// SIGIO, which must not end it, whatever the server was started with.
TEST_P(ReaderKilledBetweenWrites, FailsTheServersNextWrite)
{
    const std::size_t file_bytes = full_ring_here() + full_ring_here() / 2;
    std::string file = make_file("data.bin", pattern(file_bytes));
    std::unique_ptr<Child> server;
    {
        InheritedSignals inherited(GetParam().inherited);
        server = start_server(file);
    }
    const rlimit none{0, 0};
    ASSERT_TRUE(!GetParam().no_queued_signals || prlimit(server->pid(), RLIMIT_SIGPENDING, &none, nullptr) == 0);
    // One socket pair carries the reader's "ready" and our "go"; each side
    // closes the other's end, so that either dying ends the other's wait.
    int channel[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel), 0);
    testing_support::ForkedChild reader = testing_support::fork_child([&] {
        close(channel[0]);
        int fd = -1;
        if (npipe::open(pipe_.c_str(), &fd) != 0) return 2;
        RingPage page(npipe::detail::find(fd)->offered_memfd);
        std::size_t n = 0;
        std::string header = expected_stream(file, "");
        std::vector<unsigned char> data(full_ring_here());
        if (npipe::write_full(fd, READY_MESSAGE, READY_MESSAGE_LENGTH, &n) != 0 ||
            npipe::read_full(fd, data.data(), header.size(), &n) != 0 || n != header.size())
            return 3;
        if (!eventually([&] { return page->head.load() == full_ring_here(); })) return 4;
        char c = 'f';
        if (send(channel[1], &c, 1, MSG_NOSIGNAL) != 1 || recv(channel[1], &c, 1, 0) != 1) return 5;
        npipe::read_full(fd, data.data(), full_ring_here(), &n);
        raise(SIGKILL);
        return 6;
    });
    close(channel[1]);
    char c;
    ssize_t ready = recv(channel[0], &c, 1, 0);
    if (ready != 1) close(channel[0]);
    ASSERT_EQ(ready, 1) << "the reader did not see a full ring; it ended with status "
                        << reader.finish(std::chrono::seconds(5));
    server->signal(SIGSTOP);
    ASSERT_TRUE(eventually([&] { return process_state(server->pid()) == 'T'; }));
    ssize_t go = send(channel[0], "g", 1, MSG_NOSIGNAL);
    close(channel[0]);
    ASSERT_EQ(go, 1);
    int status = reader.finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "reader status " << status;
    server->signal(SIGCONT);
    expect_failed_write(*server);
}

INSTANTIATE_TEST_SUITE_P(Liveness, ReaderKilledBetweenWrites,
                         testing::Values(ServerSetup{"AsStarted", false, Inherited::kNothing},
                                         ServerSetup{"WithNoQueuedSignalsLeft", true, Inherited::kNothing},
                                         ServerSetup{"WithNoQueuedSignalsLeftAndSigioIgnored", true,
                                                     Inherited::kSigioIgnored},
                                         ServerSetup{"WithNoQueuedSignalsLeftAndSigioBlocked", true,
                                                     Inherited::kSigioBlocked},
                                         ServerSetup{"WithBothNoticeSignalsBlocked", false,
                                                     Inherited::kBothNoticeSignalsBlocked}),
                         testing_support::ByName());

// A peer that sends, after its readiness, a message carrying its own socket
// end, and dies: that end stays alive in the server's queue unless the
// server drops it.
struct SocketEndCase {
    const char* name;
    bool with_ring;
    bool late;  // sent once the header has begun to arrive; else the server is held until both are queued
};

class SocketEndSentBack : public Liveness, public testing::WithParamInterface<SocketEndCase> {};

TEST_P(SocketEndSentBack, DoesNotKeepTheServerWriting)
{
    const bool with_ring = GetParam().with_ring;
    const bool late = GetParam().late;
    std::string file = make_file("data.bin", pattern(4 << 20));
    auto server = start_server(file);
    if (!late) server->signal(SIGSTOP);
    ASSERT_TRUE(late || eventually([&] { return process_state(server->pid()) == 'T'; }));
    testing_support::ForkedChild peer = testing_support::fork_child([&] {
        int fd = -1;
        std::size_t n;
        if (with_ring) {
            if (npipe::open(pipe_.c_str(), &fd) != 0) return 2;
            npipe::write_full(fd, READY_MESSAGE, READY_MESSAGE_LENGTH, &n);
        } else {
            fd = connect_by_hand(pipe_);
            send_with_descriptors(fd, {});
        }
        unsigned char length[WIRE_U32_LENGTH];
        if (late && recv(fd, length, sizeof(length), MSG_WAITALL) != sizeof(length)) return 3;
        // Late and without a ring, the server's end refuses it: either way the peer goes.
        return testing_support::send_message(fd, {fd}, "x") == 1 || late ? 0 : 4;
    });
    int status = peer.finish(std::chrono::seconds(20));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "peer status " << status;
    if (!late) server->signal(SIGCONT);
    expect_failed_write(*server);
}

INSTANTIATE_TEST_SUITE_P(Liveness, SocketEndSentBack,
                         testing::Values(SocketEndCase{"EarlyWithARing", true, false},
                                         SocketEndCase{"EarlyWithoutARing", false, false},
                                         SocketEndCase{"LateWithARing", true, true},
                                         SocketEndCase{"LateWithoutARing", false, true}),
                         testing_support::ByName());

// We are the client: we take no data, or a byte at a time, and keep waking
// the real server, which waits for room in a full ring. Woken by an idle
// reader it must stay off the processor; by a trickling one it runs for each
// byte, but must not spin for it.
struct WakingReaderCase {
    const char* name;
    bool trickle;
};

class ReaderWakingTheServer : public Liveness, public testing::WithParamInterface<WakingReaderCase> {};

TEST_P(ReaderWakingTheServer, DoesNotMakeItSpin)
{
    std::string file = make_file("data.bin", pattern(4 << 20));
    auto server = start_server(file);
    int fd = -1;
    ASSERT_EQ(npipe::open(pipe_.c_str(), &fd), 0);
    RingPage page(npipe::detail::find(fd)->offered_memfd);
    ASSERT_TRUE(page.mapped());
    std::size_t n = 0;
    std::string header = expected_stream(file, "");
    ASSERT_EQ(npipe::write_full(fd, READY_MESSAGE, READY_MESSAGE_LENGTH, &n), 0);
    ASSERT_EQ(npipe::read_full(fd, header.data(), header.size(), &n), 0);
    ASSERT_TRUE(eventually([&] { return page->head.load() == full_ring_here(); }));
    if (!GetParam().trickle) {
        Spent spent = keep_waking(server->pid(), page->writer_sleeping, page->reader_cpu, [] { return 0; },
                                  for_the_attack_time);
        EXPECT_LT(spent.share, kMostCpuShare) << "the server spent " << spent.share * 100
                                              << " % of the time on a processor";
    } else {
        Spent spent = keep_waking(
            server->pid(), page->writer_sleeping, page->reader_cpu,
            [&] {
                if (page->tail.load() >= page->head.load()) return 0;
                page->tail.fetch_add(1);
                return 1;
            },
            [](std::uint64_t freed, std::chrono::steady_clock::duration gone) {
                return freed >= kTrickledBytes || gone >= kLongestTrickle;
            });
        ASSERT_GT(spent.freed, 0u);
        double per_byte = spent.user_seconds / static_cast<double>(spent.freed);
        EXPECT_TRUE(!kOwnCodeAtItsCost || per_byte < kMostUserSecondsPerByte)
            << "the server spent " << per_byte * 1e6 << " us of its own code on each of " << spent.freed
            << " bytes freed";
    }
    npipe::close_end(fd);
    expect_failed_write(*server);
}

INSTANTIATE_TEST_SUITE_P(Liveness, ReaderWakingTheServer,
                         testing::Values(WakingReaderCase{"Idle", false}, WakingReaderCase{"Trickling", true}),
                         testing_support::ByName());

// We are the server: we take the client's ring, send the header and no data,
// and keep waking the real client, which waits for data.
using WriterWakingTheClient = Liveness;

TEST_F(WriterWakingTheClient, DoesNotMakeItSpin)
{
    npipe::Server server;
    ASSERT_EQ(npipe::create(pipe_.c_str(), &server), 0);
    Child client({binary("client"), pipe_});
    ASSERT_EQ(npipe::wait_for_client(&server), 0);
    int memfd = -1;
    ASSERT_TRUE(testing_support::take_readiness_and_ring(server.fd, &memfd));
    auto ring = std::make_unique<npipe::detail::Ring>();
    ASSERT_EQ(ring->attach(memfd, server.fd), 0);
    RingPage page(memfd);
    close(memfd);
    std::string header = expected_stream("data.bin", "");
    EncodeWireU32(4 << 20, reinterpret_cast<unsigned char*>(header.data() + header.size() - WIRE_U32_LENGTH));
    ASSERT_EQ(send(server.fd, header.data(), header.size(), MSG_NOSIGNAL), static_cast<ssize_t>(header.size()));
    shutdown(server.fd, SHUT_WR);
    ASSERT_TRUE(client.wait_for_output("CLIENT: Size of file to transfer in bytes is 4194304 \r\n")) << client.out();
    Spent spent = keep_waking(client.pid(), page->reader_sleeping, page->writer_cpu, [] { return 0; },
                              for_the_attack_time);
    EXPECT_LT(spent.share, kMostCpuShare) << "the client spent " << spent.share * 100
                                          << " % of the time on a processor";
    ring.reset();
    int status = client.finish(std::chrono::seconds(10));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << "status " << status << "\n" << client.out();
    npipe::close(&server);
}

}  // namespace

// The server's half-close of its socket fails (a container profile may
// deny it): the client never sees the socket end and would not turn to the
// ring, so the socket must carry everything. A client ended mid-data is
// then seen as on any socket.
struct HalfCloseCase {
    const char* name;
    bool client_killed;
};

class HalfCloseRefused : public Liveness, public testing::WithParamInterface<HalfCloseCase> {};

TEST_P(HalfCloseRefused, LeavesTheDataOnTheSocket)
{
    if (!testing_support::have_strace()) GTEST_SKIP() << "needs strace";
    const std::size_t file_bytes = 16 << 20;  // more than the socket holds
    std::string file = make_file("data.bin", pattern(file_bytes));
    // A client to kill slows its every read after the header, so that it is
    // still reading when it is killed.
    std::string client = binary("client");
    if (GetParam().client_killed) {
        client = make_file("slow-client", "#!/bin/sh\nexec /usr/bin/strace -o /dev/null -e trace=read -e "
                                          "inject=read:delay_enter=100000:when=12+ " + client + " \"$@\"\n");
        ASSERT_EQ(chmod(client.c_str(), 0700), 0);
    }
    Child server(testing_support::failing_at("shutdown", "EPERM", "1", "", {binary("server"), pipe_, file, client}),
                 testing_support::traced_options(dir_));
    if (GetParam().client_killed) {
        testing_support::FoundProcess traced = testing_support::traced_by(server.pid());
        ASSERT_TRUE(server.wait_for_output("CLIENT: Size of file to transfer in bytes is")) << server.out();
        std::vector<pid_t> tracers = testing_support::children_of(traced.pid());
        ASSERT_EQ(tracers.size(), 1u) << server.out();
        testing_support::FoundProcess reader = testing_support::traced_by(tracers[0]);
        ASSERT_TRUE(reader.signal(SIGKILL));
        expect_failed_write(server);
        return;
    }
    bool ended = eventually([&] { return !server.running(); }, std::chrono::seconds(20));
    if (!ended) server.signal(SIGINT);
    int status = server.finish(std::chrono::seconds(5));
    ASSERT_TRUE(ended) << "the transfer never ended\n" << server.out();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << server.out();
    // The two ends print their last lines each on its own, in either order.
    for (const std::string& line :
         {"CLIENT: Done! " + std::to_string(file_bytes) + " Bytes were transferred by the pipe \r",
          std::string("SERVER: Done!")})
        EXPECT_TRUE(testing_support::has_lines_in_order(server.out(), {line})) << line << "\n" << server.out();
}

INSTANTIATE_TEST_SUITE_P(Liveness, HalfCloseRefused,
                         testing::Values(HalfCloseCase{"TheTransferCompletes", false},
                                         HalfCloseCase{"AKilledClientIsSeen", true}),
                         testing_support::ByName());
