// Reading and writing a plain descriptor (a file, a device, a FIFO, an
// inherited standard output) with the host's own calls. The layer routes
// here every descriptor that is not a pipe end of the pipe service
// (npipe::is_end), so that a file or a report line costs nothing but its
// read or write.
#pragma once

#include <cstddef>

namespace platform::posix {

// Reads until `count` bytes have arrived or the end; `*got` says how many.
// A connection reset by its writer is the end, as a close is. 0 or an errno
// value.
int read_full(int fd, void* buffer, std::size_t count, std::size_t* got);

// Writes all of `count` bytes or fails; `*put` says how many were taken. 0
// or an errno value (EPIPE when the reader has gone: both runtimes ignore
// SIGPIPE).
int write_full(int fd, const void* buffer, std::size_t count, std::size_t* put);

}  // namespace platform::posix
