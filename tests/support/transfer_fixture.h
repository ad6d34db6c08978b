// What the transfer tests share: a scratch directory, files in it, and the
// bytes the server must put on the wire for a file.
#pragma once

#include "child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class ScratchDirectory : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes `content` to `name` in the scratch directory; returns its path.
    std::string make_file(const std::string& name, const std::string& content);

    // A pipe name no other test uses.
    static std::string unique_pipe_name(const std::string& tag);

    // A client program for the server to start that records, in the scratch
    // directory, its pid ("pid"), waits on the FIFO "go" if there is one,
    // records its arguments ("args"), its descriptors ("fds"), the signals it
    // was started with ignored (hex mask, "sigign"), runs the real
    // client and records how it ended ("status"), then waits on the FIFO
    // "hold" if there is one and writes "survived".
    std::string make_recording_client();

    // Starts the real server in the scratch directory.
    std::unique_ptr<Child> start_server_in_scratch(const std::string& pipe, const std::string& file,
                                                   const std::string& client);

    std::string dir_;
};

std::string read_text(const std::string& path);

// True when each of `lines` stands in `out` as a whole line, in this order,
// whatever lines of another program stand between them.
bool has_lines_in_order(const std::string& out, const std::vector<std::string>& lines);

// The pids whose parent is `parent`, zombies included.
std::vector<pid_t> children_of(pid_t parent);

// True once `pid` has ended (a zombie counts as ended).
bool has_ended(pid_t pid);

// True while `pid` sleeps inside the system call `syscall_number` (SYS_...).
bool blocked_in(pid_t pid, long syscall_number);

// Waits, up to a deadline, until `done` holds.
template <typename Condition>
bool eventually(Condition done, std::chrono::seconds limit = std::chrono::seconds(20))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Bytes of every value, repeating; `seed` varies the pattern.
std::string pattern(std::size_t size, unsigned seed = 1);

// Name length, name with its zero byte, size, then the contents.
std::string expected_stream(const std::string& sent_name, const std::string& content);

// The figures of the two lines a program prints after a transfer:
// "<who>: Transfer took S seconds" and "<who>: Transfer speed was V bytes/second".
struct TimingReport {
    bool found = false;
    double seconds = 0;
    double speed = 0;  // infinity when printed as "inf"
};
TimingReport timing_report(const std::string& out, const std::string& who);

// Whether the report is one that a transfer of `bytes` can give: the seconds
// found and not negative, and the speed those bytes over those seconds, or
// infinite when the clock did not move.
testing::AssertionResult consistent_report(const TimingReport& report, std::uint64_t bytes);

// Opens `pipe_name` as a client, sends `handshake`, and returns everything
// that arrives until the server's end closes.
std::string receive_all(const std::string& pipe_name, const std::string& handshake = std::string("READY\0", 6));

}  // namespace testing_support
