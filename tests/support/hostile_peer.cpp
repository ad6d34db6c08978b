/*
 * Lets a test play either end of a pipe by hand over its Unix socket, sending and receiving raw
 * messages with descriptors attached, so that it can depart from what a real peer does. A ring
 * received this way can be mapped to look at or change the shared page directly. The processor
 * time read from /proc shows whether the program at the other end spins or sleeps.
 */
#include "hostile_peer.h"

#include "npipe.h"
#include "pipe_directory.h"
#include "pipe_path.h"
#include "transfer.h"
#include "transfer_fixture.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace testing_support {

// A failed step is recorded as a test failure but does not stop the function; the descriptor is
// returned either way and is the caller's to close.
int connect_by_hand(const std::string& pipe)
{
    std::string dir;
    npipe::Endpoint endpoint;
    EXPECT_EQ(npipe::pipe_directory(false, &dir), 0);
    EXPECT_EQ(npipe::map_pipe_name(dir, pipe, &endpoint), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the field holds keeps the final zero of the cleared address.
    std::strncpy(address.sun_path, endpoint.socket_path.c_str(), sizeof(address.sun_path) - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    return fd;
}

ssize_t send_message(int socket_fd, const std::vector<int>& fds, const std::string& bytes)
{
    iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
    std::vector<unsigned char> control(CMSG_SPACE(sizeof(int) * std::max<std::size_t>(fds.size(), 1)));
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (!fds.empty()) {
        msg.msg_control = control.data();
        // The buffer's length counts the padding after the descriptors, while cmsg_len below does
        // not: for one descriptor on a 64-bit system, 24 and 20 bytes.
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* cm = CMSG_FIRSTHDR(&msg);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(cm), fds.data(), sizeof(int) * fds.size());
    }
    // If the peer has closed, this gives EPIPE instead of a SIGPIPE that would end the test
    // process.
    return sendmsg(socket_fd, &msg, MSG_NOSIGNAL);
}

std::size_t ring_bytes_here() { return platform::posix::cpu_rule_here().ring_bytes; }

std::size_t full_ring_here(std::uint64_t at) { return npipe::detail::span_at(ring_bytes_here(), at); }

namespace {

// Zero when the size cannot be read or is below the header's, so that the subtraction never wraps
// around.
std::size_t ring_bytes_in(int memfd)
{
    struct stat st {};
    if (fstat(memfd, &st) != 0 || st.st_size < static_cast<off_t>(npipe::detail::kHeaderBytes)) return 0;
    return static_cast<std::size_t>(st.st_size) - npipe::detail::kHeaderBytes;
}

}  // namespace

RingPage::RingPage(int memfd) : ring_bytes_(ring_bytes_in(memfd)), map_(MAP_FAILED)
{
    // Returning here leaves map_ at MAP_FAILED, so a test must check mapped() before it uses
    // shared(), and the destructor has nothing to unmap.
    if (ring_bytes_ != ring_bytes_here()) {
        ADD_FAILURE() << "a ring of " << ring_bytes_ << " bytes, where a reader here makes " << ring_bytes_here();
        return;
    }
    map_ = mmap(nullptr, npipe::detail::kHeaderBytes + ring_bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
    EXPECT_NE(map_, MAP_FAILED);
}

RingPage::~RingPage()
{
    if (map_ != MAP_FAILED) munmap(map_, npipe::detail::kHeaderBytes + ring_bytes_);
}

bool RingPage::mapped() const { return map_ != MAP_FAILED; }

testing::AssertionResult take_readiness_and_ring(int socket_fd, int* memfd)
{
    char ready[READY_MESSAGE_LENGTH];
    iovec iov{ready, sizeof(ready)};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    // MSG_WAITALL keeps a readiness message that arrives in pieces from being taken as a short
    // one.
    ssize_t got = recvmsg(socket_fd, &msg, MSG_CMSG_CLOEXEC | MSG_WAITALL);
    if (got != static_cast<ssize_t>(sizeof(ready)))
        return testing::AssertionFailure() << got << " bytes of the readiness message arrived";
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    if (cm == nullptr) return testing::AssertionFailure() << "the readiness message came without a ring";
    // The kernel made this descriptor for this process; it is the caller's to close.
    std::memcpy(memfd, CMSG_DATA(cm), sizeof(int));
    return testing::AssertionSuccess();
}

void send_with_descriptors(int socket_fd, const std::vector<int>& fds, const std::string& bytes)
{
    // "READY" with its zero byte, as the client sends it, unless other bytes are asked for.
    std::string sent = bytes == "READY" ? std::string("READY", 6) : bytes;
    EXPECT_EQ(send_message(socket_fd, fds, sent), static_cast<ssize_t>(sent.size())) << strerror(errno);
}

namespace {

// Fields 14 (utime) to `last` of a stat file in /proc, summed, in seconds; -1 once it is gone.
double cpu_fields(const std::string& path, int last)
{
    std::string stat = read_text(path);
    // The program's name may itself hold spaces and parentheses, so only the last one surely ends
    // it.
    std::size_t end_of_name = stat.rfind(')');
    if (end_of_name == std::string::npos) return -1;
    // After the name: state (field 3) ... utime (14), stime (15).
    std::istringstream fields(stat.substr(end_of_name + 2));
    std::string field;
    unsigned long long ticks = 0;
    // With `last` 15 this adds utime and stime: 150 and 50 ticks at 100 a second make 2 seconds.
    // With 14 it adds utime alone.
    for (int i = 3; i <= last && fields >> field; ++i)
        if (i >= 14) ticks += std::stoull(field);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

double cpu_seconds(pid_t pid) { return cpu_fields("/proc/" + std::to_string(pid) + "/stat", 15); }

double main_thread_user_seconds(pid_t pid)
{
    // A process's main thread has the process's own number as its thread number.
    return cpu_fields("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat", 14);
}

}  // namespace testing_support
