// The ring's size is its reader's choice, from the CPUs the reader may use:
// where it has one, the two ends take turns on it and a larger ring means
// fewer turns. A writer takes only the sizes a reader of ours makes, and
// from then on uses the size the memfd has, never the page's word.
#include "ring.h"
#include "ring_layout.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
        // Three quarters of the ring made, whatever its size, at a time, so
        // that the second part wraps and no write waits for room.
        const std::size_t part = (static_cast<std::size_t>(st.st_size) - kHeaderBytes) / 4 * 3;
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

// A short transfer pays only for the pages it reaches; a longer one has the
// whole ring made, and every byte crosses it intact either way.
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
    std::vector<unsigned char> in(ring_bytes), out(ring_bytes);
    for (std::size_t i = 0; i < ring_bytes; ++i) in[i] = static_cast<unsigned char>(i * 13 + 5);

    std::size_t done = 0;
    for (std::size_t step : {std::size_t{8192}, ring_bytes - 8192}) {
        std::size_t put = 0;
        ASSERT_EQ(writer.write(in.data() + done, step, &put), 0);
        ASSERT_EQ(put, step);
        if (done == 0) {
            // The first pages' batch and the header, nowhere near the ring's size.
            EXPECT_LE(bytes_held(memfd), kHeaderBytes + 64 * 1024) << "after the first block";
        }
        std::size_t got = 0;
        while (got < step) {
            std::size_t n = reader.read(out.data() + done + got, step - got);
            ASSERT_GT(n, 0u);
            got += n;
        }
        done += step;
    }
    EXPECT_GE(bytes_held(memfd), kHeaderBytes + ring_bytes) << "after a whole ring";
    EXPECT_EQ(std::memcmp(in.data(), out.data(), ring_bytes), 0);
    for (int f : {memfd, ends[0], ends[1]}) close(f);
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
