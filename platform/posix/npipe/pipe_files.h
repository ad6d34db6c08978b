// The files of the pipes this process has created.
// A pipe lives until its server ends. Its socket and lock file go when the
// server closes the pipe, exits, or is ended by any signal a handler can
// catch, a SIGSEGV from a stack that ran out among them. That holds however
// many signals come, and whenever.
// Only SIGKILL, SIGIO or a real-time signal leaves the files. The last two
// are left to a part of the process that asks for them. The next create of
// the name reclaims the files.
#pragma once

#include "pipe_path.h"

#include <signal.h>

namespace npipe::detail {

// Held while a pipe's files are made. Installs, once, the handlers that
// remove them at the process's end. Holds those signals back until the files
// are recorded or gone, so no moment leaves them behind.
class EndingSignalsHeld {
public:
    EndingSignalsHeld();
    ~EndingSignalsHeld();
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    sigset_t before_;
};

// Takes the name's lock for the life of this process: an open-file-description
// write lock on the whole lock file. The lock counts only on the file still
// at the path once it is held: a server ending then may have removed ours.
// Anything at the path that is not a regular file is replaced, a directory
// only when empty (else EISDIR). 0, kPipeBusy, or an errno value.
int take_name_lock(const Endpoint& endpoint, int* lock_fd);

// Clears the socket's path for a bind, once the name's lock is held.
// Whatever is there goes, a directory only when empty (else EISDIR).
// 0 or an errno value.
int clear_socket_path(const Endpoint& endpoint);

// Gives up a name whose pipe was never made. The lock file goes only if it is
// still the one `lock_fd` holds.
void drop_name_lock(const Endpoint& endpoint, int lock_fd);

// Never blocks, whatever is at the path.
bool name_is_held(const Endpoint& endpoint);

// Records a bound pipe's files, so they go when the pipe or the process ends.
void remember_pipe_files(const Endpoint& endpoint, int lock_fd);

// Removes the pipe's files if they are still the ones it made.
// The lock itself stays with `lock_fd`.
void remove_pipe_files(int lock_fd);

}  // namespace npipe::detail
