// The clock each program times its transfer with, and the seconds each
// reports for a transfer whose pace this test sets: a reader of our own that
// takes its blocks at a set rate from the real server, and a writer of our
// own that sends at a set rate to the real client. The pace is a least
// duration, never a deadline: the report must be at least most of it, and at
// most what this test saw from outside.
#include "child.h"
#include "clock_steps.h"
#include "crt.h"
#include "npipe.h"
#include "ring_layout.h"
#include "transfer.h"
#include "transfer_fixture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::steady_clock;
using testing_support::binary;
using testing_support::Child;
using testing_support::consistent_report;
using testing_support::expected_stream;
using testing_support::pattern;
using testing_support::timing_report;

TEST(ServerClock, CountsTheHostsMillisecondsInStepsOfOne)
{
    testing_support::expect_host_milliseconds_in_steps(crt::clock, 1, 50);
}

// The paced transfers: 64 blocks of 32 KiB, one each 20 ms.
constexpr std::size_t kPacedBlock = 32 * 1024;
constexpr int kPacedBlocks = 64;
constexpr auto kPace = std::chrono::milliseconds(20);

using PacedTransfer = testing_support::ScratchDirectory;

TEST_F(PacedTransfer, TheServerReportsTheSecondsItsReaderTook)
{
    std::string content = pattern(kPacedBlock * kPacedBlocks);
    std::string file = make_file("paced.bin", content);
    std::string pipe = unique_pipe_name("paced_reader");
    auto started = steady_clock::now();
    auto server = start_server_in_scratch(pipe, file, "/bin/true");
    ASSERT_TRUE(server->wait_for_output("SERVER: Set DosConnectNPipe()")) << server->out();
    int fd = -1;
    ASSERT_EQ(npipe::open(pipe.c_str(), &fd), 0);
    std::size_t n = 0;
    ASSERT_EQ(npipe::write_full(fd, READY_MESSAGE, READY_MESSAGE_LENGTH, &n), 0);
    std::string received(expected_stream(file, "").size(), '\0');
    ASSERT_EQ(npipe::read_full(fd, received.data(), received.size(), &n), 0);

    // The server's clock started before its first block, which our first read
    // takes; its last write ends no sooner than all but what the ring holds
    // has been taken.
    std::vector<char> block(kPacedBlock);
    steady_clock::time_point first_block;
    for (int i = 0; i < kPacedBlocks; ++i) {
        if (i > 0) std::this_thread::sleep_until(first_block + i * kPace);
        ASSERT_EQ(npipe::read_full(fd, block.data(), block.size(), &n), 0);
        ASSERT_EQ(n, block.size());
        if (i == 0) first_block = steady_clock::now();
        received.append(block.data(), n);
    }
    npipe::close_end(fd);
    EXPECT_EQ(server->finish(), 0) << server->out();
    double outside = std::chrono::duration<double>(steady_clock::now() - started).count();
    EXPECT_TRUE(received == expected_stream(file, content));

    const int held_by_the_ring = static_cast<int>(platform::posix::cpu_rule_here().ring_bytes / kPacedBlock);
    double paced = std::chrono::duration<double>((kPacedBlocks - held_by_the_ring - 1) * kPace).count();
    auto report = timing_report(server->out(), "SERVER");
    ASSERT_TRUE(report.found) << server->out();
    EXPECT_GE(report.seconds, 0.8 * paced) << server->out();
    EXPECT_LE(report.seconds, outside) << server->out();
    EXPECT_TRUE(consistent_report(report, content.size())) << server->out();
}

TEST_F(PacedTransfer, TheClientReportsTheSecondsItsWriterTook)
{
    std::string pipe = unique_pipe_name("paced_writer");
    npipe::Server server;
    ASSERT_EQ(npipe::create(pipe.c_str(), &server), 0);
    auto started = steady_clock::now();
    Child client({binary("client"), pipe});
    ASSERT_EQ(npipe::wait_for_client(&server), 0);
    char ready[READY_MESSAGE_LENGTH];
    std::size_t n = 0;
    ASSERT_EQ(npipe::read_full(server.fd, ready, sizeof(ready), &n), 0);
    std::string content = pattern(kPacedBlock * kPacedBlocks);
    std::string header = expected_stream("paced.bin", content).substr(0, expected_stream("paced.bin", "").size());
    ASSERT_EQ(npipe::write_full(server.fd, header.data(), header.size(), &n), 0);
    // The client starts its clock as soon as it has said the size.
    ASSERT_TRUE(client.wait_for_output("CLIENT: Size of file to transfer in bytes is")) << client.out();

    // Its clock stops once our last block has come, no sooner than the pace allows.
    steady_clock::time_point first_block = steady_clock::now();
    for (int i = 0; i < kPacedBlocks; ++i) {
        std::this_thread::sleep_until(first_block + i * kPace);
        ASSERT_EQ(npipe::write_full(server.fd, content.data() + i * kPacedBlock, kPacedBlock, &n), 0);
    }
    int status = client.finish();
    double outside = std::chrono::duration<double>(steady_clock::now() - started).count();
    npipe::close(&server);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << client.out();

    double paced = std::chrono::duration<double>((kPacedBlocks - 1) * kPace).count();
    auto report = timing_report(client.out(), "CLIENT");
    ASSERT_TRUE(report.found) << client.out();
    EXPECT_GE(report.seconds, 0.8 * paced) << client.out();
    EXPECT_LE(report.seconds, outside) << client.out();
    EXPECT_TRUE(consistent_report(report, content.size())) << client.out();
}

}  // namespace
