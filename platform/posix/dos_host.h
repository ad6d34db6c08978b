// What the DOS library needs of this host. Declared without the host's
// headers, whose macros would clash with dos.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos::host {

// Opens an existing device, FIFO or the like, never waiting in the open.
// A regular file, a directory or a block device is refused untouched
// (npipe::kNotAPipeName), even behind a link. Nothing is written to it. It is
// opened only if swapped in while the call ran, and then closed.
// Returns 0 or an errno value. The handle is never 0, which callers take as
// failure.
int open_device(const char* path, bool read, bool write, int* handle);

}  // namespace dos::host
