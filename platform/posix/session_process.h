// The process a session runs in, started as its own session (setsid).
// Its input is /dev/null or a descriptor given. It shares this process's
// standard output and error, and gets no other descriptor of ours.
// Its signal mask is empty. Every signal this process handles is back at its
// default. A signal this process ignores stays ignored, as a child inherits it.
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

// 0, or the errno value of the step that failed, the exec among them.
// On failure no process runs.
int start_session_process(const SessionProgram& program, pid_t* pid);

}  // namespace platform::posix
