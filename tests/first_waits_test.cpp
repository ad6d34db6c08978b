// The first waits of a connection look for a while before they sleep, but
// only where another CPU is allowed, only until something is there, and only
// at the first few waits of each end. Looking where it should not costs up
// to a millisecond of a CPU the peer needs, and no result shows it: the
// looks are counted.
#include "case_name.h"
#include "deadline.h"
#include "first_waits.h"
#include "npipe.h"
#include "sanitizers.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using npipe::detail::look_counts;
using npipe::detail::LookCounts;
using testing_support::first_cpus;
using testing_support::HeldToCpus;

// ThreadSanitizer's build never looks (first_waits.cpp says why).
#if defined(__SANITIZE_THREAD__)
constexpr bool kLooksAtAll = false;
#else
constexpr bool kLooksAtAll = true;
#endif

LookCounts since(const LookCounts& before)
{
    LookCounts now = look_counts();
    return {now.looks - before.looks, now.ran_out - before.ran_out, now.gave_way - before.gave_way};
}

struct LookCase {
    const char* name;
    int cpus;
    bool input_there;
    std::uint64_t looks;
    std::uint64_t ran_out;  // the whole look time passed
};

class FirstWait : public testing::TestWithParam<LookCase> {};

TEST_P(FirstWait, LooksOnlyWhereAnotherCpuIsAllowedAndOnlyUntilInputIsThere)
{
    const LookCase& c = GetParam();
    if (c.looks > 0 && !kLooksAtAll) {
        GTEST_SKIP() << "this build never looks";
    }
    cpu_set_t cpus;
    if (!first_cpus(c.cpus, &cpus)) {
        GTEST_SKIP() << "needs " << c.cpus << " CPUs allowed";
    }
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    if (c.input_there) {
        ASSERT_EQ(write(ends[1], "x", 1), 1);
    }
    LookCounts before = look_counts();
    {
        HeldToCpus held(cpus);
        ASSERT_TRUE(held.held());
        npipe::detail::look_for_input(ends[0], npipe::detail::kOpenLookTime);
    }
    LookCounts counted = since(before);
    EXPECT_EQ(counted.looks, c.looks);
    EXPECT_EQ(counted.ran_out, c.ran_out);
    close(ends[0]);
    close(ends[1]);
}

INSTANTIATE_TEST_SUITE_P(FirstWaits, FirstWait,
                         testing::Values(LookCase{"OnOneCpuWithNothingThere", 1, false, 0, 0},
                                         LookCase{"OnOneCpuWithInputThere", 1, true, 0, 0},
                                         LookCase{"OnTwoCpusWithInputThere", 2, true, 1, 0},
                                         LookCase{"OnTwoCpusWithNothingThere", 2, false, 1, 1}),
                         testing_support::ByName{});

// Both ends of a connection in this process, ten messages each way: the
// server's wait for the open and each end's first few reads look, no more.
// (The server reads its socket plainly once it holds the client's ring.)
TEST(FirstWaits, OnlyTheFirstFewWaitsOfEachEndLook)
{
    if (!kLooksAtAll) {
        GTEST_SKIP() << "this build never looks";
    }
    cpu_set_t cpus;
    if (!first_cpus(2, &cpus)) {
        GTEST_SKIP() << "needs 2 CPUs allowed";
    }
    HeldToCpus held(cpus);
    ASSERT_TRUE(held.held());
    const std::string name = "\\PIPE\\test\\looks_" + std::to_string(getpid());
    npipe::Server server;
    ASSERT_EQ(npipe::create(name.c_str(), &server), 0);
    int client = -1;
    ASSERT_EQ(npipe::open(name.c_str(), &client), 0);
    LookCounts before = look_counts();
    ASSERT_EQ(npipe::wait_for_client(&server), 0);
    constexpr int kMessages = 10;
    for (int i = 0; i < kMessages; ++i) {
        char byte = static_cast<char>('a' + i);
        std::size_t n = 0;
        ASSERT_EQ(npipe::write_full(client, &byte, 1, &n), 0);
        ASSERT_EQ(npipe::read_full(server.fd, &byte, 1, &n), 0);
        ASSERT_EQ(n, 1u);
        ASSERT_EQ(npipe::write_full(server.fd, &byte, 1, &n), 0);
        ASSERT_EQ(npipe::read_full(client, &byte, 1, &n), 0);
        ASSERT_EQ(n, 1u);
    }
    LookCounts counted = since(before);
    EXPECT_GE(counted.looks, 1u + npipe::detail::kLookingWaits) << "the first waits did not look";
    EXPECT_LE(counted.looks, 1u + 2u * npipe::detail::kLookingWaits) << "later waits looked too";
    npipe::close_end(client);
    npipe::close(&server);
}


// A look beside a busy CPU: the peer that is to answer it is queued on the
// looker's own CPU (the other one is taken), as a client just started is.
// A look that gives its CPU up between looks lets it run and sees its
// answer; one that only spins keeps it waiting until the whole look time has
// passed. A few tries, as something else may want the CPU in one of them.
TEST(FirstWaits, ALookGivesItsCpuToAPeerQueuedBehindIt)
{
    if (!kLooksAtAll) {
        GTEST_SKIP() << "this build never looks";
    }
    // Other tests' processes on the looker's CPU would take the CPU it gives
    // up before the peer does: ctest runs this one alone (tests/CMakeLists.txt).
    if (std::getenv("NPIPE_RUN_ALONE") == nullptr) {
        GTEST_SKIP() << "runs alone, as FirstWaitsLookGivesWayAlone";
    }
    cpu_set_t both;
    if (!first_cpus(2, &both)) {
        GTEST_SKIP() << "needs 2 CPUs allowed";
    }
    int cpu[2], n = 0;
    for (int c = 0; c < CPU_SETSIZE && n < 2; ++c)
        if (CPU_ISSET(c, &both)) cpu[n++] = c;
    cpu_set_t looker_cpu, other_cpu;
    CPU_ZERO(&looker_cpu);
    CPU_SET(cpu[0], &looker_cpu);
    CPU_ZERO(&other_cpu);
    CPU_SET(cpu[1], &other_cpu);

    std::atomic<bool> stop{false};
    std::thread busy([&] {
        HeldToCpus held(other_cpu);
        while (!stop.load(std::memory_order_relaxed)) {
        }
    });
    constexpr int kTries = 5;
    // Shorter than the scheduler's turn, so that a look that only spins is
    // not cut short by it; a sanitizer's thread takes longer to start.
    const auto kLookTime = testing_support::kAddressSanitized ? 20 * npipe::detail::kOpenLookTime
                                                              : npipe::detail::kMessageLookTime;
    int answered_in_time = 0;
    std::uint64_t gave_way = 0;
    for (int attempt = 0; attempt < kTries && answered_in_time == 0; ++attempt) {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        HeldToCpus on_looker_cpu(looker_cpu);
        ASSERT_TRUE(on_looker_cpu.held());
        std::mutex m;
        std::condition_variable cv;
        bool go = false;
        // A thread just started, queued on this CPU, as a client just started is.
        std::thread peer([&] {
            HeldToCpus held(looker_cpu);
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return go; });
            lock.unlock();
            (void)!write(ends[1], "x", 1);
        });
        LookCounts before = look_counts();
        {
            // Both CPUs allowed, so the look is on; this thread stays where it runs.
            HeldToCpus on_both(both);
            ASSERT_TRUE(on_both.held());
            {
                std::lock_guard<std::mutex> lock(m);
                go = true;
            }
            cv.notify_one();
            npipe::detail::look_for_input(ends[0], kLookTime);
        }
        peer.join();
        LookCounts counted = since(before);
        EXPECT_EQ(counted.looks, 1u);
        // The answer came while the look gave its CPU up; one that came before
        // the look began to wait shows nothing either way.
        if (counted.ran_out == 0 && counted.gave_way > 0) ++answered_in_time;
        gave_way += counted.gave_way;
        close(ends[0]);
        close(ends[1]);
    }
    stop.store(true);
    busy.join();
    EXPECT_GT(answered_in_time, 0) << "every look kept the peer queued behind it until its look time passed (it gave "
                                   << gave_way << " times)";
}

}  // namespace
