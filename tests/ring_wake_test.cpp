// The ring's two ends on one CPU, where each asks the other to wake it only
// once half a ring has moved: a part that never makes up half a ring must
// still reach a sleeping reader, and room that never makes up half a ring
// must still free a sleeping writer, while both ends stay open. Both ends
// live in this process, on threads held to one CPU, each with a connected
// socket whose other side stays open.
#include "deadline.h"
#include "ring.h"
#include "ring_layout.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace {

using npipe::detail::Ring;

// Far beyond any bounded sleep of the ring: only a wait that never ends takes this long.
constexpr auto kPatience = std::chrono::seconds(5);
constexpr std::size_t kPart = 8192;

bool hold_to_cpu(int cpu)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return pthread_setaffinity_np(pthread_self(), sizeof(one), &one) == 0;
}

bool eventually_set(const std::atomic<bool>& flag)
{
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!flag.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

class OneCpu : public testing::Test {
protected:
    void SetUp() override
    {
        cpu_ = sched_getcpu();
        ASSERT_GE(cpu_, 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu_, &one);
        // Let go when the test ends: later tests in this process get the rules for their own CPUs.
        held_.emplace(one);
        ASSERT_TRUE(held_->held());
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets_), 0);
        int memfd = -1;
        ASSERT_EQ(reader_.create(sockets_[0], &memfd), 0);
        ASSERT_EQ(writer_.attach(memfd, sockets_[1]), 0);
        close(memfd);
        // One byte each way first, so that each end has seen the other on this CPU.
        std::size_t put = 0;
        unsigned char byte = 7;
        ASSERT_EQ(writer_.write(&byte, 1, &put), 0);
        ASSERT_EQ(reader_.read(&byte, 1), 1u);
    }

    void TearDown() override
    {
        for (int fd : sockets_)
            if (fd >= 0) close(fd);
    }

    // Runs `work` on a thread held to this CPU; true once it has finished.
    template <typename Work>
    bool finishes(Work work)
    {
        std::atomic<bool> done{false};
        std::thread t([&] {
            hold_to_cpu(cpu_);
            work();
            done.store(true);
        });
        bool finished = eventually_set(done);
        if (!finished) shutdown(sockets_[0], SHUT_RDWR);  // ends the wait, so the thread can be joined
        t.join();
        return finished;
    }

    int cpu_ = -1;
    std::optional<testing_support::HeldToCpus> held_;
    int sockets_[2] = {-1, -1};
    Ring reader_;
    Ring writer_;
};

TEST_F(OneCpu, AReaderAsleepForHalfARingGetsAShorterPart)
{
    std::vector<unsigned char> out(kPart, 0);
    std::size_t got = 0;
    EXPECT_TRUE(finishes([&] {
        // Asleep before the part is written: nothing is there yet.
        std::thread late_writer([&] {
            hold_to_cpu(cpu_);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::vector<unsigned char> part(kPart, 0x5A);
            std::size_t put = 0;
            writer_.write(part.data(), part.size(), &put);
        });
        while (got < kPart) {
            std::size_t n = reader_.read(out.data() + got, kPart - got);
            if (n == 0) break;
            got += n;
        }
        late_writer.join();
    }));
    EXPECT_EQ(got, kPart);
    EXPECT_EQ(out, std::vector<unsigned char>(kPart, 0x5A));
}

TEST_F(OneCpu, AWriterAsleepForHalfARingGoesOnWithLessRoom)
{
    std::vector<unsigned char> fill(writer_.span(), 0x11);
    std::size_t put = 0;
    ASSERT_EQ(writer_.write(fill.data(), fill.size(), &put), 0);
    int err = -1;
    EXPECT_TRUE(finishes([&] {
        // Asleep on a full ring before the reader frees a part of it.
        std::thread late_reader([&] {
            hold_to_cpu(cpu_);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::vector<unsigned char> part(kPart);
            std::size_t got = 0;
            while (got < kPart) {
                std::size_t n = reader_.read(part.data() + got, kPart - got);
                if (n == 0) break;
                got += n;
            }
        });
        std::vector<unsigned char> more(kPart, 0x22);
        err = writer_.write(more.data(), more.size(), &put);
        late_reader.join();
    }));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(put, kPart);
    const auto& counts = writer_.counts();
    EXPECT_GT(counts.sleeps + counts.plain_sleeps, 0u) << "the writer never slept for room";
}

// A sleep that no wake ends lasts at least the kernel's tick (4 ms at 250 Hz).
// A shorter bound is the CPU's next timer event, and each sleep then
// reprograms the timer twice: on one CPU, where the ends take turns, that
// costs every turn. Each sleep that ends by its bound lasts that bound at
// least, so they are counted against the time the reader waited.
TEST_F(OneCpu, AReaderAsleepForHalfARingWakesByItselfAtMostOncePerTick)
{
    constexpr auto kTick = std::chrono::milliseconds(4);
    constexpr auto kLate = std::chrono::milliseconds(40);
    std::vector<unsigned char> out(kPart, 0);
    std::size_t got = 0;
    std::chrono::steady_clock::duration waited{};
    EXPECT_TRUE(finishes([&] {
        std::thread late_writer([&] {
            hold_to_cpu(cpu_);
            std::this_thread::sleep_for(kLate);
            std::vector<unsigned char> part(kPart, 0x5A);
            std::size_t put = 0;
            writer_.write(part.data(), part.size(), &put);
        });
        const auto start = std::chrono::steady_clock::now();
        while (got < kPart) {
            std::size_t n = reader_.read(out.data() + got, kPart - got);
            if (n == 0) break;
            got += n;
        }
        waited = std::chrono::steady_clock::now() - start;
        late_writer.join();
    }));
    EXPECT_EQ(got, kPart);
    const auto& counts = reader_.counts();
    const std::uint64_t ended_by_bound = counts.sleeps - counts.woken;
    EXPECT_GT(counts.sleeps, 0u) << "the reader never slept";
    EXPECT_LE(ended_by_bound, static_cast<std::uint64_t>(waited / kTick) + 1)
        << "in " << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
}

}  // namespace
