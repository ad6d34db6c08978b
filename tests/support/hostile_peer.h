// What the tests that play a hostile peer against the real programs share.
#pragma once

#include "ring_layout.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// A plain connection to the pipe's socket, made by hand: no ring offered.
int connect_by_hand(const std::string& pipe);

// Sends `bytes` with `fds` in one message; sendmsg's result.
ssize_t send_message(int socket_fd, const std::vector<int>& fds, const std::string& bytes);

// Sends `bytes` (the readiness message unless told) with `fds` attached, expecting all of it to go.
void send_with_descriptors(int socket_fd, const std::vector<int>& fds, const std::string& bytes = "READY");

// The ring a reader of ours makes in this process, by its CPUs (cpu_rules.h).
std::size_t ring_bytes_here();
// What a writer of ours puts in that ring before it waits for room, once
// `at` bytes have gone through: all of it, or half while a ring of one CPU
// is in its first stage (ring_layout.h).
std::size_t full_ring_here(std::uint64_t at = 0);

// The shared page of a ring, mapped by the test that plays one of its ends,
// with the ring after it. A ring of another size than a reader here makes
// fails the test at once: what the test expects of it would not hold.
class RingPage {
public:
    explicit RingPage(int memfd);
    ~RingPage();
    RingPage(const RingPage&) = delete;
    RingPage& operator=(const RingPage&) = delete;

    bool mapped() const;
    std::size_t ring_bytes() const { return ring_bytes_; }
    npipe::detail::RingShared* shared() const { return static_cast<npipe::detail::RingShared*>(map_); }
    npipe::detail::RingShared* operator->() const { return shared(); }

private:
    std::size_t ring_bytes_ = 0;
    void* map_;
};

// We are the server: takes the readiness message and the ring offered with
// it by hand, as the first message on `socket_fd`, into `memfd`.
testing::AssertionResult take_readiness_and_ring(int socket_fd, int* memfd);

// The processor time `pid` has used so far, user and system, in seconds; -1 once it is gone.
double cpu_seconds(pid_t pid);
// The time its main thread has spent in its own code (user time), where a
// spin is spent: no other thread's, such as a sanitizer's own.
double main_thread_user_seconds(pid_t pid);

}  // namespace testing_support
