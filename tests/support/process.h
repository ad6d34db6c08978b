// Processes a test signals that it did not start through Child: the ones it
// forks itself, and the ones it finds under another process. Neither ever
// signals 0, -1 or 1 (each a whole group of processes), nor a number the
// kernel may have handed to another process since.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>

namespace testing_support {

// A process found by its number, held from then on through a pidfd: once it
// has been reaped a signal fails instead of reaching whoever took the number.
class FoundProcess {
public:
    FoundProcess() = default;
    // Holds `pid` if it is above 1, is not this process and, when `parent`
    // is above 0, is that process's child once held.
    explicit FoundProcess(pid_t pid, pid_t parent = 0);
    ~FoundProcess();
    FoundProcess(FoundProcess&& other) noexcept;
    FoundProcess& operator=(FoundProcess&& other) noexcept;

    bool found() const { return fd_ >= 0; }
    pid_t pid() const { return found() ? pid_ : -1; }

    // False when nothing is held or it has been reaped.
    bool signal(int sig) const;
    // Every process in the group it is in now; false as for signal().
    bool signal_group(int sig) const;
    // True once it has ended (a zombie counts), or when nothing is held.
    bool ended() const;

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

// A process the test forked (or spawned) itself: killed and reaped when it
// goes out of scope, whichever way the test leaves it, unless finished first.
class ForkedChild {
public:
    explicit ForkedChild(pid_t pid);  // fork's or posix_spawn's result in the parent
    ~ForkedChild();
    ForkedChild(ForkedChild&& other) noexcept;
    ForkedChild& operator=(ForkedChild&&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // Waits for the end, killing the child if it outlasts `timeout`, and
    // reaps it. Returns the wait status (-1 when none was started).
    int finish(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Only until it is reaped.
    void signal(int sig);
    bool timed_out() const { return timed_out_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    bool reaped_ = false;
    bool timed_out_ = false;
};

// In a forked copy of a test process: the test's deadline is the parent's.
void leave_test_deadline();

// Runs `body` in a forked child, which ends with what `body` returns. The
// body runs in a copy of a test process: it must not use the test's asserts,
// and nothing it throws may reach the test's own code in that copy.
template <typename Body>
ForkedChild fork_child(Body body)
{
    pid_t pid = fork();
    if (pid == 0) {
        leave_test_deadline();
        try {
            _exit(body());
        } catch (...) {
            _exit(125);
        }
    }
    return ForkedChild(pid);
}

}  // namespace testing_support
