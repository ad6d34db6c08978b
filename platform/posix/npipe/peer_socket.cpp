#include "peer_socket.h"

#include "handled_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace npipe::detail {
namespace {

std::atomic<std::uint32_t> notices{0};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// Only counts. The look that follows happens outside the handler.
void on_notice(int, siginfo_t*, void*) { notices.fetch_add(1, std::memory_order_relaxed); }

// A program can be started only with the default action or ignore.
bool is_unclaimed(int sig) { return platform::posix::has_default_action(sig, true); }

bool take_signal(int sig)
{
    struct sigaction action {};
    action.sa_sigaction = on_notice;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return platform::posix::handle_signal(sig, action);
}

// Once the user's queue of real-time signals is used up, the kernel sends
// plain SIGIO instead. So a notice is sure to arrive only when both are ours.
// A SIGIO ignored at the start would drop it, so it is taken as well.
bool handler_is_ours()
{
    static std::once_flag once;
    static bool ours = false;
    std::call_once(once, [] {
        ours = is_unclaimed(notice_signal()) && is_unclaimed(SIGIO) && take_signal(SIGIO) &&
               take_signal(notice_signal());
    });
    return ours;
}

}  // namespace

// Above the few the C library keeps, and none that ends a process by convention.
int notice_signal() { return SIGRTMIN + 4; }

bool watch_socket(int socket_fd)
{
    if (!handler_is_ours()) return false;
    // A process may have been started with them blocked, and a notice would
    // wait unseen. Both are this layer's own by now.
    sigset_t ours;
    sigemptyset(&ours);
    sigaddset(&ours, notice_signal());
    sigaddset(&ours, SIGIO);
    if (pthread_sigmask(SIG_UNBLOCK, &ours, nullptr) != 0) return false;
    f_owner_ex owner{F_OWNER_TID, gettid()};
    int flags = fcntl(socket_fd, F_GETFL);
    return flags >= 0 && fcntl(socket_fd, F_SETOWN_EX, &owner) == 0 &&
           fcntl(socket_fd, F_SETSIG, notice_signal()) == 0 && fcntl(socket_fd, F_SETFL, flags | O_ASYNC) == 0;
}

std::uint32_t notices_taken() { return notices.load(std::memory_order_relaxed); }

bool discard_input(int socket_fd)
{
    // Enough for a peer that keeps sending to be left for the next look.
    constexpr int kMostReads = 64;
    constexpr int kMostDescriptors = 64;
    for (int i = 0; i < kMostReads; ++i) {
        unsigned char bytes[4096];
        iovec iov{bytes, sizeof(bytes)};
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(kMostDescriptors * sizeof(int))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        // Descriptors beyond what fits are closed by the kernel (MSG_CTRUNC).
        ssize_t n = recvmsg(socket_fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        // Empty, or nothing more can come. Only a lack of memory leaves some.
        if (n < 0) return errno != ENOMEM && errno != ENOBUFS;
        for_each_received_descriptor(msg, [](int fd) { ::close(fd); });
        if (n == 0) return true;
    }
    return false;
}

}  // namespace npipe::detail
