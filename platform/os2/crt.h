// The parts of the server's C runtime that differ from this host's.
#pragma once

#include "os2.h"

namespace crt {

// Milliseconds of wall-clock time since the program started, 1000 a second,
// as the original runtime's clock counts. (The host's std::clock counts
// processor time, which is not what a transfer timing wants.)
ULONG clock();

// The runtime ignores SIGPIPE, so that a report line that cannot be
// delivered (its reader has gone) is lost instead of ending the program.
// Whether the process was started with SIGPIPE at its default, for the
// programs that it starts in turn.
bool broken_pipe_signal_was_default();

}  // namespace crt
