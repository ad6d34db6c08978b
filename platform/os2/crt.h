// The parts of the server's C runtime that differ from this host's.
#pragma once

#include "os2.h"

namespace crt {

// Milliseconds of wall-clock time since the program started, as the original
// runtime's clock counts. The host's std::clock counts processor time instead.
ULONG clock();

// The runtime ignores SIGPIPE, so a report line whose reader has gone is lost
// and the program goes on. The programs it starts get SIGPIPE as it found it.
bool broken_pipe_signal_was_default();

}  // namespace crt
