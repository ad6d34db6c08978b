// The new process borrows this one's memory and stack until its exec (vfork).
// That spares copying the address space. The C library's spawn would set up
// a stack of its own and look at every signal twice.
// So until the exec the child makes only system calls, with every signal
// held: a handler of ours running there would run on this process's memory.
#include "session_process.h"

#include "handled_signals.h"
#include "stack_reserve.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform::posix {
namespace {

// Under the kernel's default ceiling no descriptor stands past this number.
constexpr unsigned kMostNumbersTried = 1u << 20;

// True also when there are none.
bool close_range_between(int first, int last)
{
    return first > last ||
           syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0u) == 0;
}

// As getdents64 returns it.
struct DirectoryEntry {
    std::uint64_t inode;
    std::int64_t next;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Closes every descriptor above the standard three but `keep`, by /proc's
// list. Closing while the list is read may skip one, so it is read again
// until a reading finds none to close. False without /proc.
// System calls only, and no memory but the stack's.
bool close_listed(int keep)
{
    int list = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list < 0) return false;
    bool complete = true;
    for (bool closed_one = true; closed_one && complete;) {
        closed_one = false;
        alignas(DirectoryEntry) char entries[1024];
        long got = lseek(list, 0, SEEK_SET) == 0 ? 0 : -1;
        while (got >= 0 && (got = syscall(SYS_getdents64, list, entries, sizeof(entries))) > 0) {
            for (long at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const DirectoryEntry*>(entries + at);
                at += entry->length;
                int fd = 0;
                bool number = entry->name[0] != '\0';
                for (const char* c = entry->name; *c != '\0' && number; ++c) {
                    number = *c >= '0' && *c <= '9' && fd < 100000000;
                    fd = fd * 10 + (*c - '0');
                }
                // One that cannot be closed (the call denied) is not tried again.
                if (number && fd > STDERR_FILENO && fd != keep && fd != list && (close(fd) == 0 || errno == EINTR))
                    closed_one = true;
            }
        }
        complete = got == 0;
    }
    close(list);
    return complete;
}

// Closes every descriptor above the standard three but `keep`.
// It takes two calls where the kernel has close_range, else /proc's list,
// else one number at a time below `open_limit`, the hard limit.
void close_all_but_standard(int keep, unsigned open_limit)
{
    if (close_range_between(STDERR_FILENO + 1, keep - 1) && close_range_between(keep + 1, static_cast<int>(~0U >> 1)))
        return;
    if (close_listed(keep)) return;
    for (unsigned fd = STDERR_FILENO + 1; fd < open_limit; ++fd) {
        if (static_cast<int>(fd) != keep) close(static_cast<int>(fd));
    }
}

// In the new process; never returns. A step that fails writes its errno
// value to `report_fd`. That is close-on-exec, so an exec that works says nothing.
[[noreturn]] void exec_session_program(const SessionProgram& program, int report_fd, unsigned open_limit)
{
    // No handler of the layer's may run here on this process's memory once
    // the signals are let through below. Only the layer sets handlers in
    // these programs, so only its own are reset. An ignored signal stays so.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (has_layer_handler(sig) || (sig == SIGPIPE && program.default_broken_pipe))
            sigaction(sig, &default_action, nullptr);
    }
    int err = 0;
    if (setsid() < 0) err = errno;
    if (err == 0 && program.input_fd >= 0) {
        if (dup2(program.input_fd, STDIN_FILENO) < 0) err = errno;
    } else if (err == 0) {
        close(STDIN_FILENO);
        int input = open("/dev/null", O_RDONLY);
        if (input < 0) {
            err = errno;
        } else if (input != STDIN_FILENO) {
            if (dup2(input, STDIN_FILENO) < 0) err = errno;
            close(input);
        }
    }
    if (err == 0) {
        // Not every descriptor this process was given is close-on-exec.
        close_all_but_standard(report_fd, open_limit);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(program.path, program.argv, program.envp);
        err = errno;
    }
    while (write(report_fd, &err, sizeof(err)) < 0 && errno == EINTR) {
    }
    _exit(127);
}

__attribute__((noinline)) pid_t fork_session(const SessionProgram& program, int report_fd, unsigned open_limit)
{
    pid_t pid = vfork();
    if (pid == 0) exec_session_program(program, report_fd, open_limit);
    return pid;
}

// The new process's report: its errno value, or nothing once its exec has
// closed its end.
// If our own write end could not be closed, the pipe never ends. But the
// parent of a vfork runs on only once the child has made its exec or ended.
// So what it wrote is there already, and a look that does not wait says all.
ssize_t read_report(int fd, bool writer_closed, int* child_err)
{
    ssize_t n;
    do {
        pollfd ready{fd, POLLIN, 0};
        if (!writer_closed && poll(&ready, 1, 0) <= 0) return 0;
        n = read(fd, child_err, sizeof(*child_err));
    } while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

int start_session_process(const SessionProgram& program, pid_t* pid)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return errno;
    rlimit files {};
    // The hard limit: a descriptor we were given may stand above a soft limit
    // lowered since.
    const unsigned open_limit = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_max < kMostNumbersTried
                                    ? static_cast<unsigned>(files.rlim_max)
                                    : kMostNumbersTried;

    // The stack the new process borrows, made before the signals are held.
    reserve_stack();
    sigset_t all, previous;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous);
    pid_t child = fork_session(program, report[1], open_limit);
    int err = child < 0 ? errno : 0;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    const bool writer_closed = close(report[1]) == 0;

    if (child > 0) {
        int child_err = 0;
        ssize_t n = read_report(report[0], writer_closed, &child_err);
        if (n == static_cast<ssize_t>(sizeof(child_err))) {
            err = child_err != 0 ? child_err : ECHILD;
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        } else {
            *pid = child;
        }
    }
    close(report[0]);
    return err;
}

}  // namespace platform::posix
