// Reads and writes a plain descriptor with the host's own calls.
// Every descriptor that is not a pipe service end (npipe::is_end) comes here,
// so a file or a report line costs only its read or write.
#pragma once

#include <cstddef>

namespace platform::posix {

// Reads until `count` bytes have arrived or the end. A connection reset by
// its writer is the end, as a close is. 0 or an errno value.
int read_full(int fd, void* buffer, std::size_t count, std::size_t* got);

// Writes all `count` bytes or fails. 0 or an errno value. Both runtimes
// ignore SIGPIPE, so a gone reader gives EPIPE.
int write_full(int fd, const void* buffer, std::size_t count, std::size_t* put);

}  // namespace platform::posix
