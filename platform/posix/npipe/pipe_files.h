// The files of the pipes this process has created: a pipe exists until its
// server ends, so its socket and lock file go when the server closes the
// pipe, exits (with any status) or is ended by any signal that a handler can
// catch (a SIGSEGV from a stack that ran out among them), however many
// copies of it come and whenever they come. Only a kill that cannot be
// caught (SIGKILL), SIGIO or a real-time signal (left to a part of the
// process that asks for them) leaves them; the next create of the name then
// reclaims them.
#pragma once

#include "pipe_path.h"

#include <signal.h>

namespace npipe::detail {

// For the making of a pipe's files: installs, once, the handlers that remove
// them at the process's end, and holds those signals back until the files
// are recorded (or gone again), so that no moment leaves them behind.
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
// write lock on the whole lock file, on the file that is still at the path
// once the lock is held (a server ending at that moment may have removed the
// one we opened). Whatever stands at the path that is not a regular file is
// not a live pipe's and is replaced (a directory only when empty: else
// EISDIR). 0, kPipeBusy, or an errno value.
int take_name_lock(const Endpoint& endpoint, int* lock_fd);

// Clears the socket's path for a bind, once the name's lock is held: a dead
// server's socket or anything planted there goes, a directory only when
// empty (else EISDIR). 0 or an errno value.
int clear_socket_path(const Endpoint& endpoint);

// Gives up a name whose lock `lock_fd` holds but whose pipe was never made:
// removes the lock file if it is still the one `lock_fd` holds, then closes it.
void drop_name_lock(const Endpoint& endpoint, int lock_fd);

// Whether a live server holds the name. Never blocks, whatever is at the path.
bool name_is_held(const Endpoint& endpoint);

// Records the files of a pipe whose lock `lock_fd` holds and whose socket is
// bound, so that they are removed when the pipe or the process ends.
void remember_pipe_files(const Endpoint& endpoint, int lock_fd);

// Removes the files of the pipe whose lock `lock_fd` holds, if they are still
// the ones it made, and forgets them. The lock itself stays with `lock_fd`.
void remove_pipe_files(int lock_fd);

}  // namespace npipe::detail
