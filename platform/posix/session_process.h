// The process a session runs in: started as its own session (setsid), with
// /dev/null for input (or a descriptor given), the standard output and error it shares with this
// process and no other descriptor of ours, an empty signal mask, and every
// signal this process handles back at its default; a signal this process
// ignores stays ignored, as a child inherits it.
#pragma once

#include <sys/types.h>

namespace platform::posix {

struct SessionProgram {
    const char* path;
    char* const* argv;
    char* const* envp;
    bool default_broken_pipe;  // SIGPIPE back at its default too, whatever it is here
    int input_fd = -1;         // its standard input; -1: /dev/null
};

// 0 and the new process in `*pid`, or the errno value of the step that
// failed (the program's own exec among them), and then no process runs.
int start_session_process(const SessionProgram& program, pid_t* pid);

}  // namespace platform::posix
