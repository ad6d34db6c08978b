// What the ring's speed mechanisms do, counted rather than timed: a lost
// wake, a spin where both ends share a CPU, or pages made late leaves the
// data intact and only slows it, so only a count shows it. Both ends live
// in this process, on threads held to the CPUs a case names, each with a
// connected socket whose other side stays open.
#include "case_name.h"
#include "deadline.h"
#include "ring.h"
#include "ring_layout.h"
#include "ring_wait.h"
#include "store_choice.h"
#include "transfer_fixture.h"

#include <gtest/gtest.h>
#include <linux/membarrier.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <thread>
#include <vector>

namespace {

using npipe::detail::kHeaderBytes;
using npipe::detail::Ring;
using npipe::detail::RingCounts;
using testing_support::finishes_within;
using testing_support::first_cpus;
using testing_support::HeldToCpus;

// Far beyond any bounded sleep of the ring: only a wait that never ends takes this long.
constexpr auto kPatience = std::chrono::seconds(20);
constexpr std::size_t kBlock = 8192;

}  // namespace

namespace npipe::detail {

std::ostream& operator<<(std::ostream& os, const RingCounts& c)
{
    return os << "spins " << c.spins << " (looks " << c.spin_looks << "), sleeps " << c.sleeps << " (woken " << c.woken << ", missed wakes "
              << c.missed_wakes << "), plain sleeps " << c.plain_sleeps << ", wakes sent " << c.wakes_sent
              << ", tail waits " << c.tail_waits << ", page batches " << c.page_batches << ", unmade copies "
              << c.unmade_copies << ", store trials " << c.store_trials << " (cached chosen " << c.cached_chosen
              << "), writes that looked " << c.writes_looked << ", watches " << c.watches << ", inputs dropped "
              << c.inputs_dropped;
}

}  // namespace npipe::detail

namespace {

// A reader and a writer of one ring made while this thread may use `cpus` CPUs.
class RingEnds {
public:
    bool make(int* memfd_out = nullptr)
    {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets_) != 0) return false;
        int memfd = -1;
        if (reader.create(sockets_[0], &memfd) != 0) return false;
        bool attached = writer.attach(memfd, sockets_[1]) == 0;
        if (memfd_out != nullptr && attached) {
            *memfd_out = memfd;
        } else {
            close(memfd);
        }
        return attached;
    }
    ~RingEnds()
    {
        for (int fd : sockets_)
            if (fd >= 0) close(fd);
    }
    // What a reader's program sends back on its socket: nobody reads it.
    bool reader_sends(const char* text) const
    {
        const std::size_t n = std::strlen(text);
        return send(sockets_[0], text, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
    }
    bool writers_socket_is_empty() const
    {
        char c;
        return recv(sockets_[1], &c, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
    }
    // Ends any wait of either end: each sees the other gone.
    void cut() const
    {
        for (int fd : sockets_) shutdown(fd, SHUT_RDWR);
    }

    Ring reader;
    Ring writer;

private:
    int sockets_[2] = {-1, -1};
};

#ifndef MEMBARRIER_CMD_GET_REGISTRATIONS
#define MEMBARRIER_CMD_GET_REGISTRATIONS (1 << 9)
#endif

long membarrier(int command) { return syscall(SYS_membarrier, command, 0, 0); }

// A reader that finds the ring empty sleeps on its word (the writer's block
// comes in one of its sleeps or between two), its last look before each
// sleep ordered by fences alone:
// the process never registers for the kernel's barrier, whose every use
// reaches the CPUs of all registered processes (ring.cpp says what it cost).
TEST(RingSleep, IsOrderedByFencesAndEndedByTheWritersWake)
{
    RingEnds ends;
    ASSERT_TRUE(ends.make());
    ASSERT_TRUE(ends.writer.start_writing());
    unsigned char byte = 1;
    std::size_t put = 0;
    ASSERT_EQ(ends.writer.write(&byte, 1, &put), 0);
    ASSERT_EQ(ends.reader.read(&byte, 1), 1u);
    bool in_time = finishes_within(
        kPatience,
        [&] {
            std::thread late_writer([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                const unsigned char sent = 2;
                std::size_t n = 0;
                ends.writer.write(&sent, 1, &n);
            });
            unsigned char got = 0;
            EXPECT_EQ(ends.reader.read(&got, 1), 1u);
            EXPECT_EQ(got, 2);
            late_writer.join();
        },
        [&] { ends.cut(); });
    ASSERT_TRUE(in_time);
    const RingCounts& r = ends.reader.counts();
    EXPECT_GT(r.sleeps, 0u) << r;
    EXPECT_EQ(r.plain_sleeps, 0u) << r;
    long registrations = membarrier(MEMBARRIER_CMD_GET_REGISTRATIONS);
    if (registrations >= 0) {
        EXPECT_EQ(registrations & MEMBARRIER_CMD_REGISTER_GLOBAL_EXPEDITED, 0) << "registered for the kernel's barrier";
    }
}

unsigned char byte_at(std::uint64_t position) { return static_cast<unsigned char>(position * 7 + (position >> 13)); }

struct Placement {
    const char* name;
    int cpus;
};

class RingTransfer : public testing::TestWithParam<Placement> {};

// Every sleep of either end is ended by the other's wake, or by its bound
// while the other had not yet moved what it was asked for; never by its
// bound once the other had.
TEST_P(RingTransfer, EndsWithNoSleepThatAWakeShouldHaveEnded)
{
    cpu_set_t cpus;
    if (!first_cpus(GetParam().cpus, &cpus)) {
        GTEST_SKIP() << "needs " << GetParam().cpus << " CPUs allowed";
    }
    HeldToCpus held(cpus);
    ASSERT_TRUE(held.held());
    RingEnds ends;
    ASSERT_TRUE(ends.make());
    const std::uint64_t total = 32u << 20;
    std::uint64_t got = 0;
    bool intact = true;
    bool in_time = finishes_within(
        kPatience,
        [&] {
            std::thread writer([&] {
                HeldToCpus writer_held(cpus);
                if (!ends.writer.start_writing()) return;
                unsigned char block[kBlock];
                for (std::uint64_t at = 0; at < total; at += kBlock) {
                    for (std::size_t i = 0; i < kBlock; ++i) block[i] = byte_at(at + i);
                    std::size_t put = 0;
                    if (ends.writer.write(block, kBlock, &put) != 0) return;
                }
            });
            HeldToCpus reader_held(cpus);
            std::vector<unsigned char> out(3 * kBlock);
            while (got < total) {
                std::size_t n = ends.reader.read(out.data(), out.size());
                if (n == 0) break;
                for (std::size_t i = 0; i < n; ++i) intact = intact && out[i] == byte_at(got + i);
                got += n;
            }
            writer.join();
        },
        [&] { ends.cut(); });
    ASSERT_TRUE(in_time) << "the transfer took longer than " << kPatience.count() << " s";
    EXPECT_EQ(got, total);
    EXPECT_TRUE(intact);
    const RingCounts& w = ends.writer.counts();
    const RingCounts& r = ends.reader.counts();
    EXPECT_EQ(w.missed_wakes, 0u) << "writer: " << w;
    EXPECT_EQ(r.missed_wakes, 0u) << "reader: " << r;
    if (GetParam().cpus == 1) {
        // The ends take turns: each sleeps, and the other wakes it.
        EXPECT_GT(r.woken, 0u) << "reader: " << r;
        EXPECT_GT(w.wakes_sent, 0u) << "writer: " << w;
        // Spinning while the peer waits for this very CPU would only delay
        // it, also before the peer has said where it runs.
        EXPECT_EQ(w.spins, 0u) << "writer: " << w;
        EXPECT_EQ(r.spins, 0u) << "reader: " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(Ring, RingTransfer,
                         testing::Values(Placement{"OnOneCpu", 1}, Placement{"OnTwoCpus", 2}),
                         testing_support::ByName{});

// The CPU of the `index`th CPU this thread may use, alone; false where
// there are not that many.
bool nth_cpu(int index, cpu_set_t* one)
{
    cpu_set_t first;
    if (!first_cpus(index + 1, &first)) return false;
    CPU_ZERO(one);
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
        if (CPU_ISSET(cpu, &first)) {
            CPU_SET(cpu, one);
            return true;
        }
    return false;
}

// A reader spinning on an empty ring looks at the writer's counter every
// few microseconds, not at every pause: each look takes the line the writer
// stores to next. The writer is held back long enough for whole spins to
// run out before its block comes.
TEST(RingSpin, LooksAtThePeersCounterOnlyEveryFewMicroseconds)
{
    cpu_set_t allowed, writer_cpu, reader_cpu;
    if (!first_cpus(2, &allowed) || !nth_cpu(0, &writer_cpu) || !nth_cpu(1, &reader_cpu)) {
        GTEST_SKIP() << "needs 2 CPUs allowed";
    }
    RingEnds ends;
    {
        HeldToCpus held(allowed);
        ASSERT_TRUE(held.held());
        ASSERT_TRUE(ends.make());
        // The reader's end takes its CPU rules here, where two CPUs are allowed.
        ASSERT_TRUE(ends.reader.reading_begins());
    }
    std::size_t got = 0;
    bool in_time = finishes_within(
        kPatience,
        [&] {
            std::thread late_writer([&] {
                HeldToCpus writer_held(writer_cpu);
                if (!writer_held.held() || !ends.writer.start_writing()) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                std::vector<unsigned char> block(kBlock, 0x3C);
                std::size_t put = 0;
                ends.writer.write(block.data(), block.size(), &put);
            });
            HeldToCpus reader_held(reader_cpu);
            std::vector<unsigned char> out(kBlock);
            got = ends.reader.read(out.data(), out.size());
            late_writer.join();
        },
        [&] { ends.cut(); });
    ASSERT_TRUE(in_time);
    EXPECT_EQ(got, kBlock);
    const RingCounts& r = ends.reader.counts();
    ASSERT_GE(r.spins, 1u) << r;
    const std::uint64_t most_per_spin = static_cast<std::uint64_t>(npipe::detail::kSpin / npipe::detail::kLookGap) + 1;
    EXPECT_GE(r.spin_looks, r.spins) << r;
    EXPECT_LE(r.spin_looks, r.spins * most_per_spin) << r;
}

// The writer waits for the reader's count before a copy only when the
// count it saw last leaves too little room: that line is the one the
// reader stores to at each block. (It still checks the count after each
// copy, before publishing it.) Here a full ring goes in with no wait, the
// reader takes it all, and the next full ring costs one.
TEST(RingRoom, IsWaitedForOnlyWhenWhatWasSeenLastRunsOut)
{
    cpu_set_t allowed;
    if (!first_cpus(2, &allowed)) {
        GTEST_SKIP() << "needs 2 CPUs allowed";
    }
    HeldToCpus held(allowed);
    ASSERT_TRUE(held.held());
    RingEnds ends;
    ASSERT_TRUE(ends.make());
    ASSERT_TRUE(ends.writer.start_writing());
    const std::size_t ring = ends.writer.span();
    std::vector<unsigned char> block(kBlock, 0x77);
    auto write_ring = [&] {
        for (std::size_t at = 0; at < ring; at += kBlock) {
            std::size_t put = 0;
            ASSERT_EQ(ends.writer.write(block.data(), block.size(), &put), 0);
        }
    };
    write_ring();
    EXPECT_EQ(ends.writer.counts().tail_waits, 0u) << ends.writer.counts();
    std::vector<unsigned char> out(ring);
    std::size_t got = 0;
    while (got < ring) {
        std::size_t n = ends.reader.read(out.data() + got, ring - got);
        ASSERT_GT(n, 0u);
        got += n;
    }
    write_ring();
    EXPECT_EQ(ends.writer.counts().tail_waits, 1u) << ends.writer.counts();
}

struct StoresCase {
    const char* name;
    int cpus;        // the CPUs the process may use while the ring is made
    int reader_cpu;  // which of them the reader runs on; the writer runs on the first
    bool timed;      // the writer times both kinds of stores
};

class RingStores : public testing::TestWithParam<StoresCase> {};

// A writer whose reader runs on another CPU, where two CPUs are allowed,
// times both kinds of stores once the transfer is long enough. One that
// shares the reader's CPU takes ordinary stores, and one beside the
// read-ahead's thread (three CPUs) streams: neither times anything.
TEST_P(RingStores, AreTimedOnlyWhereTheReaderRunsOnAnotherOfTwoCpus)
{
    const StoresCase& c = GetParam();
    cpu_set_t allowed, writer_cpu, reader_cpu;
    if (!first_cpus(c.cpus, &allowed) || !nth_cpu(0, &writer_cpu) || !nth_cpu(c.reader_cpu, &reader_cpu)) {
        GTEST_SKIP() << "needs " << c.cpus << " CPUs allowed";
    }
    RingEnds ends;
    {
        HeldToCpus held(allowed);
        ASSERT_TRUE(held.held());
        ASSERT_TRUE(ends.make());
    }
    const std::uint64_t total = npipe::detail::StoreChoice::kFirstTrial + 4 * npipe::detail::StoreChoice::kTrial;
    std::uint64_t got = 0;
    bool in_time = finishes_within(
        kPatience,
        [&] {
            std::thread writer([&] {
                HeldToCpus writer_held(writer_cpu);
                if (!writer_held.held() || !ends.writer.start_writing()) return;
                std::vector<unsigned char> block(kBlock, 0x5A);
                for (std::uint64_t at = 0; at < total; at += kBlock) {
                    std::size_t put = 0;
                    if (ends.writer.write(block.data(), kBlock, &put) != 0) return;
                }
            });
            HeldToCpus reader_held(reader_cpu);
            std::vector<unsigned char> out(kBlock);
            while (got < total) {
                std::size_t n = ends.reader.read(out.data(), out.size());
                if (n == 0) break;
                got += n;
            }
            writer.join();
        },
        [&] { ends.cut(); });
    ASSERT_TRUE(in_time);
    ASSERT_EQ(got, total);
    const RingCounts& w = ends.writer.counts();
    if (c.timed) {
        EXPECT_GE(w.store_trials, 1u) << w;
    } else {
        EXPECT_EQ(w.store_trials, 0u) << w;
    }
}

INSTANTIATE_TEST_SUITE_P(Ring, RingStores,
                         testing::Values(StoresCase{"ReaderOnTheWritersCpu", 2, 0, false},
                                         StoresCase{"ReaderOnAnotherOfTwoCpus", 2, 1, true},
                                         StoresCase{"ReaderOnAnotherOfThreeCpus", 3, 1, false}),
                         testing_support::ByName{});

// A writer asleep on a full ring, where both ends share one CPU, is woken by
// the reader once it has freed half a ring, not by its own bound. It sleeps
// without a spin, though the reader has not yet said where it runs: on the
// only CPU allowed, the reader runs only once the writer sleeps. The reader
// starts once the writer is seen asleep: on a busy machine the writer's
// thread can come to its write later than any fixed pause, find room, and
// never sleep.
TEST(RingWake, AWriterAsleepForRoomIsWokenByTheReader)
{
    cpu_set_t cpus;
    ASSERT_TRUE(first_cpus(1, &cpus));
    HeldToCpus held(cpus);
    ASSERT_TRUE(held.held());
    RingEnds ends;
    ASSERT_TRUE(ends.make());
    const std::size_t ring = ends.writer.span();
    std::vector<unsigned char> fill(ring, 0x11);
    std::size_t put = 0;
    ASSERT_EQ(ends.writer.write(fill.data(), fill.size(), &put), 0);
    int err = -1;
    std::atomic<pid_t> writer_thread{0};
    bool in_time = finishes_within(
        kPatience,
        [&] {
            std::thread late_reader([&] {
                HeldToCpus reader_held(cpus);
                testing_support::eventually(
                    [&] {
                        const pid_t writer = writer_thread.load();
                        return writer > 0 && testing_support::blocked_in(writer, SYS_futex);
                    },
                    std::chrono::seconds(10));
                std::vector<unsigned char> part(kBlock);
                for (std::size_t got = 0; got < ring;) {
                    std::size_t n = ends.reader.read(part.data(), part.size());
                    if (n == 0) break;
                    got += n;
                }
            });
            HeldToCpus writer_held(cpus);
            writer_thread.store(static_cast<pid_t>(syscall(SYS_gettid)));
            err = ends.writer.write(fill.data(), kBlock, &put);
            late_reader.join();
        },
        [&] { ends.cut(); });
    ASSERT_TRUE(in_time);
    EXPECT_EQ(err, 0);
    // (Its sleep may end by its bound just as the wake comes: counted as neither.)
    const RingCounts& w = ends.writer.counts();
    EXPECT_GT(w.sleeps, 0u) << w;
    EXPECT_EQ(w.spins, 0u) << w;
    EXPECT_EQ(w.missed_wakes, 0u) << w;
    EXPECT_GT(ends.reader.counts().wakes_sent, 0u) << ends.reader.counts();
    // Its second write had the kernel watch the socket before it slept.
    EXPECT_EQ(w.watches, 1u) << w;
}

struct WatchCase {
    const char* name;
    std::size_t blocks;      // written one at a time, each read before the next
    bool reader_sent;        // the reader sent bytes on its socket before the first
    std::uint64_t looked;    // writes that looked at the socket themselves
    std::uint64_t watches;
    std::uint64_t dropped;   // looks that found bytes there and dropped them
};

class RingWatch : public testing::TestWithParam<WatchCase> {};

// A short transfer looks at the socket at each write: cheaper than having
// the kernel watch it. From the write after the first few on, the kernel
// watches it, and writes look no more while nothing happens there. A look
// reads the socket only when something is there, and then drops it all.
TEST_P(RingWatch, IsSetOnlyPastTheFirstWrites)
{
    const WatchCase& c = GetParam();
    RingEnds ends;
    ASSERT_TRUE(ends.make());
    ASSERT_TRUE(!c.reader_sent || ends.reader_sends("unasked"));
    ASSERT_TRUE(ends.writer.start_writing());
    std::vector<unsigned char> in(kBlock, 0x42), out(kBlock);
    for (std::size_t i = 0; i < c.blocks; ++i) {
        std::size_t put = 0;
        ASSERT_EQ(ends.writer.write(in.data(), in.size(), &put), 0);
        ASSERT_EQ(ends.reader.read(out.data(), out.size()), kBlock);
    }
    const RingCounts& w = ends.writer.counts();
    EXPECT_EQ(w.writes_looked, c.looked) << w;
    EXPECT_EQ(w.watches, c.watches) << w;
    EXPECT_EQ(w.inputs_dropped, c.dropped) << w;
    EXPECT_TRUE(ends.writers_socket_is_empty());
}

constexpr std::size_t kFirst = Ring::kWritesBeforeWatch;
INSTANTIATE_TEST_SUITE_P(Ring, RingWatch,
                         testing::Values(WatchCase{"EightBlocks", kFirst, false, kFirst, 0, 0},
                                         WatchCase{"NineBlocks", kFirst + 1, false, kFirst + 1, 1, 0},
                                         WatchCase{"FortyBlocks", 40, false, kFirst + 1, 1, 0},
                                         WatchCase{"FortyBlocksAfterTheReaderSentSome", 40, true, kFirst + 1, 1, 1}),
                         testing_support::ByName());

// The shared memory the ring holds, by the memfd's own count of its pages.
std::size_t bytes_held(int memfd)
{
    struct stat st {};
    return fstat(memfd, &st) == 0 ? static_cast<std::size_t>(st.st_blocks) * 512 : 0;
}

bool kernel_makes_pages_ahead()
{
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    bool made = madvise(p, 4096, MADV_POPULATE_WRITE) == 0;
    munmap(p, 4096);
    return made;
}

struct PagesCase {
    const char* name;
    std::size_t (*write_bytes)(std::size_t ring);  // each write's size
};

class RingPages : public testing::TestWithParam<PagesCase> {};

// The writer makes the ring's pages a batch ahead of its copies: 64 KiB
// before its first, then as much again as it has made each time, and always
// as far as a large write reaches. Every copy finds its pages there.
TEST_P(RingPages, AreMadeBeforeTheCopyReachesThem)
{
    if (!kernel_makes_pages_ahead()) {
        GTEST_SKIP() << "this kernel does not make pages ahead";
    }
    RingEnds ends;
    int memfd = -1;
    ASSERT_TRUE(ends.make(&memfd));
    const std::size_t ring = ends.writer.span();
    const std::size_t held_before = bytes_held(memfd);
    ASSERT_TRUE(ends.writer.start_writing());
    EXPECT_GE(bytes_held(memfd), held_before + 64 * 1024) << "the first batch was not made before any copy";
    const std::size_t step = GetParam().write_bytes(ring);
    std::vector<unsigned char> in(step, 0x3C), out(step);
    for (std::size_t done = 0; done < 2 * ring; done += step) {
        std::size_t put = 0;
        ASSERT_EQ(ends.writer.write(in.data(), step, &put), 0);
        for (std::size_t got = 0; got < step;) {
            std::size_t n = ends.reader.read(out.data() + got, step - got);
            ASSERT_GT(n, 0u);
            got += n;
        }
    }
    const RingCounts& w = ends.writer.counts();
    EXPECT_EQ(w.unmade_copies, 0u) << w;
    // Doubling from 64 KiB reaches the whole ring in a few batches.
    std::uint64_t doublings = 1;
    for (std::size_t made = 64 * 1024; made < ring; made *= 2) ++doublings;
    EXPECT_LE(w.page_batches, doublings) << w;
    EXPECT_GE(bytes_held(memfd), kHeaderBytes + ring);
    close(memfd);
}

INSTANTIATE_TEST_SUITE_P(
    Ring, RingPages,
    testing::Values(PagesCase{"ABlockAtATime", [](std::size_t) { return kBlock; }},
                    PagesCase{"ThreeQuartersOfTheRingAtATime", [](std::size_t ring) { return ring / 4 * 3; }}),
    testing_support::ByName{});

}  // namespace

namespace {

struct WaitingPagesCase {
    const char* name;
    int cpus;           // the CPUs the reader's ring is made on
    bool byte_waiting;  // the socket has something to read at the reader's wait
    bool made;          // the reader makes the whole ring while it waits
};

class RingPagesWhileWaiting : public testing::TestWithParam<WaitingPagesCase> {};

// A reader that waits for its first block makes the ring's pages itself,
// where another CPU is allowed, and only while nothing has come to read:
// then the writer's first pass over the ring finds them made.
TEST_P(RingPagesWhileWaiting, AreMadeByAReaderWithNothingToRead)
{
    const WaitingPagesCase& c = GetParam();
    cpu_set_t cpus;
    if (!first_cpus(c.cpus, &cpus)) {
        GTEST_SKIP() << "needs " << c.cpus << " CPUs allowed";
    }
    HeldToCpus held(cpus);
    ASSERT_TRUE(held.held());
    int sockets[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    Ring reader;
    int memfd = -1;
    ASSERT_EQ(reader.create(sockets[0], &memfd), 0);
    const std::size_t whole = kHeaderBytes + reader.capacity();
    if (c.byte_waiting) {
        ASSERT_EQ(write(sockets[1], "h", 1), 1);
    }
    reader.make_pages_while_waiting();
    const std::uint64_t made = reader.counts().pages_made_waiting;
    EXPECT_EQ(made, c.made ? whole : 0u);
    if (c.made) {
        EXPECT_GE(bytes_held(memfd), whole) << "counted as made, but the memfd does not hold them";
    }
    if (c.byte_waiting) {
        // Once that is read, the next wait makes them.
        char byte = 0;
        ASSERT_EQ(read(sockets[0], &byte, 1), 1);
        reader.make_pages_while_waiting();
        EXPECT_EQ(reader.counts().pages_made_waiting, c.cpus > 1 ? whole : 0u);
    }
    // A writer takes the ring as ever, and the bytes go through intact.
    Ring writer;
    ASSERT_EQ(writer.attach(memfd, sockets[1]), 0);
    ASSERT_TRUE(writer.start_writing());
    std::vector<unsigned char> in(kBlock), out(kBlock);
    for (std::size_t i = 0; i < kBlock; ++i) in[i] = static_cast<unsigned char>(i * 7);
    std::size_t put = 0;
    ASSERT_EQ(writer.write(in.data(), in.size(), &put), 0);
    ASSERT_TRUE(reader.reading_begins());
    for (std::size_t got = 0; got < kBlock;) {
        std::size_t n = reader.read(out.data() + got, kBlock - got);
        ASSERT_GT(n, 0u);
        got += n;
    }
    EXPECT_EQ(in, out);
    close(memfd);
    close(sockets[0]);
    close(sockets[1]);
}

INSTANTIATE_TEST_SUITE_P(Ring, RingPagesWhileWaiting,
                         testing::Values(WaitingPagesCase{"BesideTheWriter", 2, false, true},
                                         WaitingPagesCase{"NotWhileSomethingIsToRead", 2, true, false},
                                         WaitingPagesCase{"NotOnOneCpu", 1, false, false}),
                         testing_support::ByName{});

}  // namespace
