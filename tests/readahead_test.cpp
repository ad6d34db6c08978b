// The server's file read-ahead: a large file where enough CPUs are allowed
// is read ahead by a thread from its third fill on, and the program's reads
// are then served from the thread's parts. A thread that never starts, starts
// late or hands out nothing leaves every byte right and only slows the
// transfer, so what it does is counted. The file is a memfd, which nothing
// can leave behind.
#include "case_name.h"
#include "child.h"
#include "deadline.h"
#include "file_filler.h"
#include "file_readahead.h"
#include "sanitizers.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::first_cpus;
using testing_support::HeldToCpus;

constexpr std::size_t kBlock = 8192;
constexpr std::size_t kPart = 64 * 1024;

unsigned char byte_at(std::size_t i) { return static_cast<unsigned char>(i * 13 + (i >> 16)); }

int file_of(std::size_t size)
{
    int fd = memfd_create("readahead-test", MFD_CLOEXEC);
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = byte_at(i);
    if (fd < 0 || write(fd, bytes.data(), size) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0) return -1;
    return fd;
}

struct ThreadCase {
    const char* name;
    std::size_t file_bytes;
    int cpus;
    bool thread;
};

class ReadAheadThread : public testing::TestWithParam<ThreadCase> {};

TEST_P(ReadAheadThread, StartsFromTheThirdFillAndHandsOutTheRest)
{
    const ThreadCase& c = GetParam();
    cpu_set_t cpus;
    if (!first_cpus(c.cpus, &cpus)) {
        GTEST_SKIP() << "needs " << c.cpus << " CPUs allowed";
    }
    const char* switched = std::getenv("NPIPE_READAHEAD");
    if (switched != nullptr && std::string(switched) == "off") {
        GTEST_SKIP() << "the read-ahead is switched off";
    }
    int fd = file_of(c.file_bytes);
    ASSERT_GE(fd, 0);
    platform::posix::readahead::Counts before = platform::posix::readahead::counts();
    std::size_t read_in_all = 0;
    bool intact = true;
    {
        HeldToCpus held(cpus);
        ASSERT_TRUE(held.held());
        platform::posix::readahead::attach(fd, c.file_bytes);
        unsigned char block[kBlock];
        for (;;) {
            std::size_t got = 0;
            ASSERT_EQ(platform::posix::readahead::read(fd, block, sizeof(block), &got), 0);
            for (std::size_t i = 0; i < got; ++i) intact = intact && block[i] == byte_at(read_in_all + i);
            read_in_all += got;
            if (got < sizeof(block)) break;
        }
        platform::posix::readahead::drop(fd);
    }
    close(fd);
    platform::posix::readahead::Counts after = platform::posix::readahead::counts();
    EXPECT_EQ(read_in_all, c.file_bytes);
    EXPECT_TRUE(intact);
    const std::size_t parts = (c.file_bytes + kPart - 1) / kPart;
    if (c.thread) {
        EXPECT_EQ(after.threads_started - before.threads_started, 1u);
        EXPECT_EQ(after.fills - before.fills, 3u) << "the thread started after another fill than the third";
        EXPECT_GE(after.parts_handed_out - before.parts_handed_out, parts - 3) << "the thread's parts were not used";
    } else {
        EXPECT_EQ(after.threads_started - before.threads_started, 0u);
        EXPECT_EQ(after.parts_handed_out - before.parts_handed_out, 0u);
        EXPECT_GE(after.fills - before.fills, parts);
    }
}

INSTANTIATE_TEST_SUITE_P(ReadAhead, ReadAheadThread,
                         testing::Values(ThreadCase{"Of8MiBOnThreeCpus", 8u << 20, 3, true},
                                         ThreadCase{"Of8MiBOnTwoCpus", 8u << 20, 2, false},
                                         ThreadCase{"AByteShortOf4MiBOnThreeCpus", (4u << 20) - 1, 3, false}),
                         testing_support::ByName{});

// A file that one block's read takes whole is read directly: no 64 KiB fill,
// no buffer made. One byte longer, and the buffer serves it as before (a
// fill, and one more that finds the end).
struct SmallCase {
    const char* name;
    std::size_t file_bytes;
    unsigned long long fills;
};

class ReadAheadSmallFile : public testing::TestWithParam<SmallCase> {};

TEST_P(ReadAheadSmallFile, IsReadDirectlyWhenOneReadTakesItWhole)
{
    const SmallCase& c = GetParam();
    if (std::getenv("NPIPE_READAHEAD") != nullptr) GTEST_SKIP() << "the read-ahead is switched off";
    int fd = file_of(c.file_bytes);
    ASSERT_GE(fd, 0);
    namespace ra = platform::posix::readahead;
    ra::attach(fd, c.file_bytes);
    const ra::Counts before = ra::counts();
    std::vector<unsigned char> got_bytes;
    std::vector<unsigned char> block(kBlock);
    std::size_t got = 0;
    do {
        ASSERT_EQ(ra::read(fd, block.data(), block.size(), &got), 0);
        got_bytes.insert(got_bytes.end(), block.begin(), block.begin() + static_cast<long>(got));
    } while (got == block.size());
    const ra::Counts after = ra::counts();
    ra::drop(fd);
    close(fd);
    ASSERT_EQ(got_bytes.size(), c.file_bytes);
    for (std::size_t i = 0; i < got_bytes.size(); ++i) ASSERT_EQ(got_bytes[i], byte_at(i)) << "at " << i;
    EXPECT_EQ(after.fills - before.fills, c.fills);
}

INSTANTIATE_TEST_SUITE_P(ReadAhead, ReadAheadSmallFile,
                         testing::Values(SmallCase{"OneByte", 1, 0}, SmallCase{"Empty", 0, 0},
                                         SmallCase{"OneBlock", kBlock, 0}, SmallCase{"ABlockAndAByte", kBlock + 1, 2}),
                         testing_support::ByName{});

// Where the address space has no room for the read-ahead's buffer (a tight
// `ulimit -v`), it is asked for once and the rest of the file is read
// directly: each ask costs a failed mapping of a MiB. Every byte still comes.
TEST(ReadAheadShortOfMemory, AsksForTheBufferOnceAndReadsTheRestDirectly)
{
    if (testing_support::kAddressSanitized || testing_support::kThreadSanitized) {
        GTEST_SKIP() << "the sanitizers' allocator ends the process when the address space is full";
    }
    testing_support::RunResult r =
        testing_support::run({testing_support::binary("readahead_short_of_memory")}, {}, std::chrono::seconds(30));
    ASSERT_EQ(r.exit_code(), 0) << r.out << r.err;
    EXPECT_EQ(r.out, "read 1052897 of 1052897 bytes (error 0), intact; fills 0, buffers refused 1\n");
}

std::set<std::string> threads_of_this_process()
{
    std::set<std::string> tids;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return tids;
    while (dirent* e = readdir(tasks))
        if (e->d_name[0] != '.') tids.insert(e->d_name);
    closedir(tasks);
    return tids;
}

// The signals a thread blocks, from its status in /proc.
unsigned long long blocked_signals(const std::string& tid)
{
    std::ifstream status("/proc/self/task/" + tid + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

// Every signal stays with the program's thread, whose handlers expect it:
// the reader's thread blocks all of them, whatever the program's thread does.
TEST(ReadAheadThread, BlocksEverySignalTheProgramHandles)
{
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // ThreadSanitizer starts a thread of its own at a program's first thread:
    // let that happen before the count, so only the reader's thread is new.
    std::thread([] {}).join();
    std::set<std::string> before = threads_of_this_process();
    platform::posix::readahead::Filler* filler = platform::posix::readahead::Filler::start(ends[0], kPart);
    ASSERT_NE(filler, nullptr);
    std::set<std::string> after = threads_of_this_process();
    std::vector<std::string> started;
    for (const std::string& tid : after)
        if (before.count(tid) == 0) started.push_back(tid);
    ASSERT_EQ(started.size(), 1u) << "one thread started";
    const unsigned long long blocked = blocked_signals(started[0]);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGIO, SIGRTMIN + 4, SIGUSR1, SIGCHLD})
        EXPECT_NE(blocked & (1ULL << (sig - 1)), 0u) << "signal " << sig << " is not blocked in the thread";
    close(ends[1]);  // the thread's read ends
    filler->stop();
    delete filler;
    close(ends[0]);
}

}  // namespace
