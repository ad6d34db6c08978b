// The files of the pipes this process has created: a pipe exists until its
// server ends, so its socket and lock file go when the server closes the
// pipe, exits (with any status) or is ended by SIGINT, SIGTERM or SIGHUP.
// Only a kill that cannot be caught (SIGKILL) leaves them; the next create of
// the name then reclaims them.
#pragma once

#include "pipe_name.h"

namespace npipe::detail {

// Takes the name's lock for the life of this process: an open-file-description
// write lock on the whole lock file, on the file that is still at the path
// once the lock is held (a server ending at that moment may have removed the
// one we opened). Anything at the path that is not a regular file is not a
// live pipe's and is replaced. 0, kPipeBusy, or an errno value.
int take_name_lock(const Endpoint& endpoint, int* lock_fd);

// Whether a live server holds the name. Never blocks, whatever is at the path.
bool name_is_held(const Endpoint& endpoint);

// Records the files of a pipe whose lock `lock_fd` holds and whose socket is
// bound, so that they are removed when the pipe or the process ends.
void remember_pipe_files(const Endpoint& endpoint, int lock_fd);

// Removes the files of the pipe whose lock `lock_fd` holds, if they are still
// the ones it made, and forgets them. The lock itself stays with `lock_fd`.
void remove_pipe_files(int lock_fd);

}  // namespace npipe::detail
