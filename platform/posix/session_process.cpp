// The new process borrows this one's memory and stack until its exec (vfork),
// which spares copying the address space and the C library's spawn, which
// sets up a stack of its own and looks at every signal twice. So until the
// exec it makes only system calls, with every signal held: a handler of this
// process's running there would run on this process's memory.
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

namespace platform::posix {
namespace {

// Closes descriptors [first, last]; on a kernel without close_range, one by
// one below `open_limit` (the descriptor limit, at most 65536).
void close_between(int first, int last, unsigned open_limit)
{
    if (first > last) return;
    if (syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0u) == 0) return;
    for (unsigned fd = static_cast<unsigned>(first); fd <= static_cast<unsigned>(last) && fd < open_limit; ++fd)
        close(static_cast<int>(fd));
}

// In the new process; never returns. A step that fails writes its errno
// value to `report_fd` (close-on-exec, so an exec that works says nothing).
[[noreturn]] void become_session(const SessionProgram& program, int report_fd, unsigned open_limit)
{
    // Before the signals are let through below, no handler of the layer's may
    // be left to run here on this process's memory (the exec would drop them
    // anyway). Only the layer sets handlers in these programs, so only its
    // own are looked at; an ignored signal stays ignored.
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
        // Only the standard three: not every descriptor this process was
        // given by its own parent is close-on-exec.
        close_between(STDERR_FILENO + 1, report_fd - 1, open_limit);
        close_between(report_fd + 1, static_cast<int>(~0U >> 1), open_limit);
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
    if (pid == 0) become_session(program, report_fd, open_limit);
    return pid;
}

// The new process's report: its errno value, or nothing once its exec has
// closed its end. Where our own end of it could not be closed, no end of
// the pipe would ever come; but the parent of a vfork runs on only once the
// child has made its exec or ended, so what it wrote is there already, and
// a look that does not wait says all.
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
    const unsigned open_limit =
        getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 ? static_cast<unsigned>(files.rlim_cur) : 65536;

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
