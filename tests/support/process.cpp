#include "process.h"

#include "test_deadline.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace testing_support {
namespace {

// Linux 6.9's flag to pidfd_send_signal, missing from older headers.
constexpr unsigned kSignalProcessGroup = 1u << 2;

int pidfd_open(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

bool pidfd_signal(int fd, int sig, unsigned flags = 0)
{
    return syscall(SYS_pidfd_send_signal, fd, sig, nullptr, flags) == 0;
}

// The parent and process group of `pid`, from /proc; false when it is gone.
bool parent_and_group(pid_t pid, pid_t* parent, pid_t* group)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t end_of_name = stat.rfind(')');
    if (end_of_name == std::string::npos) return false;
    std::istringstream fields(stat.substr(end_of_name + 2));
    char state;
    return static_cast<bool>(fields >> state >> *parent >> *group);
}

// Whether a pidfd's process has ended: it reads as ready once it has.
// A signal to this process (a SIGCHLD of another child) cuts the wait short
// but does not end it.
bool pidfd_ended(int fd, int timeout_ms = 0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        int n = poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
        if (n >= 0 || errno != EINTR) return n != 0;
    }
}

}  // namespace

FoundProcess::FoundProcess(pid_t pid, pid_t parent)
{
    if (pid <= 1 || pid == getpid()) return;
    int fd = pidfd_open(pid);
    if (fd < 0) return;
    // Read after the pidfd is taken and confirmed by a signal 0 after that:
    // what /proc said was then about this very process.
    pid_t ppid = 0, group = 0;
    bool as_expected = parent_and_group(pid, &ppid, &group) && (parent <= 0 || ppid == parent);
    if (!as_expected || !pidfd_signal(fd, 0)) {
        close(fd);
        return;
    }
    pid_ = pid;
    fd_ = fd;
}

FoundProcess::~FoundProcess()
{
    if (fd_ >= 0) close(fd_);
}

FoundProcess::FoundProcess(FoundProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), fd_(std::exchange(other.fd_, -1))
{
}

FoundProcess& FoundProcess::operator=(FoundProcess&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        pid_ = std::exchange(other.pid_, -1);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool FoundProcess::signal(int sig) const { return fd_ >= 0 && pidfd_signal(fd_, sig); }

bool FoundProcess::signal_group(int sig) const
{
    if (fd_ < 0) return false;
    if (pidfd_signal(fd_, sig, kSignalProcessGroup)) return true;
    // EINVAL: an older kernel. ESRCH: the kernel takes the process's own
    // number as the group's, so a member that does not lead its group is
    // not found that way. Then the group as /proc names it, while the pidfd
    // says the process is still there, which keeps that group's number from
    // being reused.
    if (errno != EINVAL && errno != ESRCH) return false;
    pid_t parent = 0, group = 0;
    if (!parent_and_group(pid_, &parent, &group) || group <= 1 || !pidfd_signal(fd_, 0)) return false;
    return ::kill(-group, sig) == 0;
}

bool FoundProcess::ended() const { return fd_ < 0 || pidfd_ended(fd_); }

ForkedChild::ForkedChild(pid_t pid) : pid_(pid > 0 ? pid : -1)
{
    if (pid_ > 0) track_process(pid_);
}

ForkedChild::~ForkedChild()
{
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        untrack_process(pid_);
        waitpid(pid_, nullptr, 0);
    }
}

ForkedChild::ForkedChild(ForkedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_), reaped_(other.reaped_), timed_out_(other.timed_out_)
{
}

int ForkedChild::finish(std::chrono::milliseconds timeout)
{
    if (pid_ <= 0 || reaped_) return status_;
    // Our own child, not yet reaped: its number is still its own.
    int fd = pidfd_open(pid_);
    if (fd >= 0 && !pidfd_ended(fd, static_cast<int>(timeout.count()))) {
        timed_out_ = true;
        ::kill(pid_, SIGKILL);
    }
    if (fd >= 0) close(fd);
    untrack_process(pid_);
    waitpid(pid_, &status_, 0);
    reaped_ = true;
    return status_;
}

void ForkedChild::signal(int sig)
{
    if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

}  // namespace testing_support
