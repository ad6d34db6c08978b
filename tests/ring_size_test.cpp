// The ring's size is its reader's choice, from the CPUs the reader may use:
// where it has one, the two ends take turns on it and a larger ring means
// fewer turns. A writer takes only the sizes a reader of ours makes, and
// from then on uses the size the memfd has, never the page's word.
#include "ring.h"
#include "ring_layout.h"
#include "deadline.h"
#include "transfer_fixture.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

namespace {

using npipe::detail::kHeaderBytes;
using platform::posix::CpuRule;
using platform::posix::kCpuRules;
using npipe::detail::Ring;

// Makes the reader's ring while the calling thread may use `cpus` CPUs.
int create_with_cpus(int cpus, Ring* reader, int socket_fd, int* memfd)
{
    cpu_set_t all;
    if (sched_getaffinity(0, sizeof(all), &all) != 0) return errno;
    cpu_set_t few;
    CPU_ZERO(&few);
    for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < cpus; ++cpu)
        if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &few), ++n;
    if (sched_setaffinity(0, sizeof(few), &few) != 0) return errno;
    int err = reader->create(socket_fd, memfd);
    sched_setaffinity(0, sizeof(all), &all);
    return err;
}

// Every size the table gives, a writer takes: none is declined without a
// word, leaving the socket to carry all.
TEST(RingSize, EverySizeTheRulesChooseIsOneAWriterTakes)
{
    for (int cpus = 0; cpus <= kCpuRules[std::size(kCpuRules) - 1].cpus + 1; ++cpus) {
        const std::size_t bytes = platform::posix::cpu_rule_for(cpus).ring_bytes;
        EXPECT_TRUE(npipe::detail::is_ring_size(bytes)) << cpus << " CPUs: " << bytes;
    }
    // 0, where the kernel does not say, counts as one CPU.
    EXPECT_EQ(&platform::posix::cpu_rule_for(0), &platform::posix::cpu_rule_for(1));
}

TEST(RingSize, FollowsTheReadersCpusAndCarriesEveryByteAcrossTheEnd)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    for (const CpuRule& row : kCpuRules) {
        if (CPU_COUNT(&all) < row.cpus) continue;
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        Ring reader;
        Ring writer;
        int memfd = -1;
        ASSERT_EQ(create_with_cpus(row.cpus, &reader, ends[0], &memfd), 0);
        struct stat st {};
        ASSERT_EQ(fstat(memfd, &st), 0);
        ASSERT_EQ(static_cast<std::size_t>(st.st_size), kHeaderBytes + row.ring_bytes) << row.cpus << " CPUs";
        ASSERT_EQ(writer.attach(memfd, ends[1]), 0) << row.cpus << " CPUs";
        close(memfd);
        // Three quarters of the ring in use, whatever its size, at a time, so
        // that the second part wraps and no write waits for room.
        const std::size_t part = writer.span() / 4 * 3;
        std::vector<unsigned char> in(part), out(part);
        for (int round = 0; round < 3; ++round) {
            for (std::size_t i = 0; i < part; ++i) in[i] = static_cast<unsigned char>(i * 7 + round);
            std::size_t put = 0;
            ASSERT_EQ(writer.write(in.data(), part, &put), 0);
            ASSERT_EQ(put, part);
            std::size_t got = 0;
            while (got < part) {
                std::size_t n = reader.read(out.data() + got, part - got);
                ASSERT_GT(n, 0u);
                got += n;
            }
            EXPECT_EQ(std::memcmp(in.data(), out.data(), part), 0) << row.cpus << " CPUs, round " << round;
        }
        close(ends[0]);
        close(ends[1]);
    }
}

// The shared memory the ring holds, by the memfd's own count of its pages.
std::size_t bytes_held(int memfd)
{
    struct stat st {};
    return fstat(memfd, &st) == 0 ? static_cast<std::size_t>(st.st_blocks) * 512 : 0;
}

// A short transfer pays only for the pages it reaches, and a ring of one
// CPU only for its first half until its first stage has gone through
// (ring_layout.h); past that, the whole ring is made. Every byte crosses it
// intact, also where the stage ends.
TEST(RingSize, TheWriterMakesOnlyThePagesItsDataReaches)
{
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    Ring reader;
    Ring writer;
    int memfd = -1;
    ASSERT_EQ(create_with_cpus(1, &reader, ends[0], &memfd), 0);
    ASSERT_EQ(writer.attach(memfd, ends[1]), 0);
    ASSERT_TRUE(writer.start_writing());
    const std::size_t ring_bytes = reader.capacity();
    ASSERT_EQ(ring_bytes, platform::posix::cpu_rule_for(1).ring_bytes);
    const std::uint64_t stage_end = npipe::detail::first_stage_end(ring_bytes);
    ASSERT_GT(stage_end, 0u) << "the ring of one CPU has a first stage";
    const std::size_t first_span = writer.span();
    ASSERT_EQ(first_span, ring_bytes / 2);

    // Parts of an odd size, so that some cross the ring's end. One ends just
    // at the stage's end: the writer begins the whole ring only once the
    // reader, this same thread, has read all of the first stage.
    constexpr std::size_t kPart = 3 * 8192 + 100;
    std::vector<unsigned char> in(kPart), out(kPart);
    std::uint64_t done = 0;
    bool intact = true;
    std::size_t held_in_first_stage = 0;
    const std::uint64_t total = stage_end + 2 * ring_bytes;
    while (done < total) {
        const std::uint64_t until = done < stage_end ? stage_end : total;
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(kPart, until - done));
        for (std::size_t i = 0; i < step; ++i) in[i] = static_cast<unsigned char>((done + i) * 13 + 5);
        std::size_t put = 0;
        ASSERT_EQ(writer.write(in.data(), step, &put), 0);
        ASSERT_EQ(put, step);
        if (done == 0) {
            // The first pages' batch and the header, nowhere near the ring's size.
            EXPECT_LE(bytes_held(memfd), kHeaderBytes + 64 * 1024) << "after the first part";
        }
        for (std::size_t got = 0; got < step;) {
            std::size_t n = reader.read(out.data() + got, step - got);
            ASSERT_GT(n, 0u) << "at " << done + got;
            got += n;
        }
        intact = intact && std::memcmp(in.data(), out.data(), step) == 0;
        done += step;
        if (done + kPart <= stage_end) held_in_first_stage = bytes_held(memfd);
    }
    EXPECT_EQ(held_in_first_stage, kHeaderBytes + first_span) << "in the first stage, only the first half is made";
    EXPECT_GE(bytes_held(memfd), kHeaderBytes + ring_bytes) << "after the first stage and a whole ring";
    EXPECT_EQ(writer.span(), ring_bytes);
    EXPECT_EQ(reader.span(), ring_bytes);
    EXPECT_TRUE(intact);
    const npipe::detail::RingCounts& w = writer.counts();
    EXPECT_EQ(w.unmade_copies, 0u);
    for (int f : {memfd, ends[0], ends[1]}) close(f);
}

// Both ends, on one CPU, of a ring of one CPU whose every byte up to `at`
// has been written and read; the page mapped a third time, to read what
// each end asks of the other.
struct EndsAt {
    explicit EndsAt(std::uint64_t at)
    {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return;
        int memfd = -1;
        if (reader.create(sockets[0], &memfd) != 0) return;
        bool attached = writer.attach(memfd, sockets[1]) == 0 && writer.start_writing();
        void* map = mmap(nullptr, kHeaderBytes, PROT_READ, MAP_SHARED, memfd, 0);
        close(memfd);
        if (!attached || map == MAP_FAILED) return;
        page = static_cast<const npipe::detail::RingShared*>(map);
        std::vector<unsigned char> part(64 * 1024);
        for (std::uint64_t done = 0; done < at;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(part.size(), at - done));
            std::size_t put = 0;
            if (writer.write(part.data(), n, &put) != 0) return;
            for (std::size_t got = 0; got < n;) {
                std::size_t r = reader.read(part.data(), n - got);
                if (r == 0) return;
                got += r;
            }
            done += n;
        }
        ready = true;
    }
    ~EndsAt()
    {
        if (page != nullptr) munmap(const_cast<npipe::detail::RingShared*>(page), kHeaderBytes);
        for (int fd : sockets)
            if (fd >= 0) close(fd);
    }
    // Ends any wait of either end.
    void cut() const
    {
        for (int fd : sockets) shutdown(fd, SHUT_RDWR);
    }

    int sockets[2] = {-1, -1};
    Ring reader;
    Ring writer;
    const npipe::detail::RingShared* page = nullptr;
    bool ready = false;
};

pid_t thread_id() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// At the first stage's end the writer waits until the reader has read all of
// the stage, and on one CPU each end asks the other to move no more than is
// left of it before the wake: a sleep asked to wait for more would end only
// by its bound, every time.
TEST(RingSize, AtTheFirstStagesEndEachEndAsksOnlyForWhatIsLeftOfIt)
{
    cpu_set_t one;
    ASSERT_TRUE(testing_support::first_cpus(1, &one));
    testing_support::HeldToCpus held(one);
    ASSERT_TRUE(held.held());
    const std::uint64_t stage_end = npipe::detail::first_stage_end(platform::posix::cpu_rule_for(1).ring_bytes);
    ASSERT_GT(stage_end, 0u);
    constexpr std::size_t kBlock = 8192;
    constexpr auto kPatience = std::chrono::seconds(20);

    {
        // The reader, a block short of the end, waits for that block only.
        EndsAt ends(stage_end - kBlock);
        ASSERT_TRUE(ends.ready);
        std::atomic<pid_t> reader_thread{0};
        std::size_t got = 0;
        std::uint64_t asked = 0;
        bool in_time = testing_support::finishes_within(
            kPatience,
            [&] {
                std::thread reader([&] {
                    reader_thread.store(thread_id());
                    std::vector<unsigned char> out(3 * kBlock);
                    got = ends.reader.read(out.data(), out.size());
                });
                testing_support::eventually([&] {
                    return reader_thread.load() > 0 && testing_support::blocked_in(reader_thread.load(), SYS_futex);
                });
                asked = ends.page->reader_wants.load();
                std::vector<unsigned char> in(2 * kBlock, 0x44);
                std::size_t put = 0;
                ends.writer.write(in.data(), kBlock, &put);
                reader.join();
            },
            [&] { ends.cut(); });
        ASSERT_TRUE(in_time);
        EXPECT_EQ(asked, stage_end) << "the reader asked for more than is left of the stage";
        EXPECT_EQ(got, kBlock) << "a read ends at the stage's end";
    }
    {
        // The writer, past the end with a block unread, waits for that block only.
        EndsAt ends(stage_end - kBlock);
        ASSERT_TRUE(ends.ready);
        std::atomic<pid_t> writer_thread{0};
        int err = -1;
        std::uint64_t asked = 0;
        bool in_time = testing_support::finishes_within(
            kPatience,
            [&] {
                std::thread writer([&] {
                    writer_thread.store(thread_id());
                    std::vector<unsigned char> in(2 * kBlock, 0x55);
                    std::size_t put = 0;
                    err = ends.writer.write(in.data(), in.size(), &put);
                });
                testing_support::eventually([&] {
                    return writer_thread.load() > 0 && testing_support::blocked_in(writer_thread.load(), SYS_futex);
                });
                asked = ends.page->writer_wants.load();
                std::vector<unsigned char> out(2 * kBlock);
                for (std::size_t got = 0; got < 2 * kBlock;) {
                    std::size_t n = ends.reader.read(out.data(), out.size() - got);
                    if (n == 0) break;
                    got += n;
                }
                writer.join();
            },
            [&] { ends.cut(); });
        ASSERT_TRUE(in_time);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(asked, stage_end) << "the writer asked for more than is left of the stage";
    }
}

// A fresh page of ours in a sealed memfd of `ring_bytes` after the header,
// whose page names `ring_bytes` too: only the sizes a reader makes are taken.
TEST(RingSize, AWriterTakesNoOtherSize)
{
    std::size_t small = platform::posix::largest_ring_bytes();
    for (const CpuRule& row : kCpuRules) small = std::min(small, row.ring_bytes);
    const std::size_t largest = platform::posix::largest_ring_bytes();
    for (std::size_t ring_bytes : {small / 2, small + small / 2, 2 * largest}) {
        int fd = memfd_create("ring-size-test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kHeaderBytes + ring_bytes)), 0);
        ASSERT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
        void* map = mmap(nullptr, kHeaderBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ASSERT_NE(map, MAP_FAILED);
        auto* page = new (map) npipe::detail::RingShared{};
        page->magic = npipe::detail::kMagic;
        page->version = npipe::detail::kVersion;
        page->capacity = static_cast<std::uint32_t>(ring_bytes);
        munmap(map, kHeaderBytes);
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        Ring writer;
        EXPECT_EQ(writer.attach(fd, ends[1]), EINVAL) << ring_bytes << " bytes";
        for (int f : {fd, ends[0], ends[1]}) close(f);
    }
}

}  // namespace
