// What the DOS library needs of this host, declared without the host's
// headers, whose macros would clash with the DOS names of dos.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos::host {

// Opens an existing character device, FIFO or the like for reading, writing
// or both, never waiting in the open. A regular file, a directory or a block
// device is refused untouched (npipe::kNotAPipeName), whatever stands behind
// a link: nothing is written to it, and it is not even opened unless it was
// swapped in as the call ran. Returns 0 or an errno value. The handle is
// never 0, so a caller that takes 0 or less as failure cannot mistake it.
int open_device(const char* path, bool read, bool write, int* handle);

}  // namespace dos::host
