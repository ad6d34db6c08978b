// How the benchmark's own contender programs start their second half: as the
// server starts the client (the layer's own start of a session's process: a
// session of its own, no signal held, the standard output and error passed
// on and no other descriptor), so that their starts cost what ours do.
#pragma once

#include "session_process.h"

#include <unistd.h>

extern char** environ;

namespace bench {

// Starts `path` with `argv`, its standard input `stdin_fd` (-1: /dev/null).
// Returns its pid, or -1.
inline pid_t spawn_second_half(const char* path, char* const argv[], int stdin_fd)
{
    platform::posix::SessionProgram program{path, argv, environ, true, stdin_fd};
    pid_t pid = -1;
    return platform::posix::start_session_process(program, &pid) == 0 ? pid : -1;
}

}  // namespace bench
