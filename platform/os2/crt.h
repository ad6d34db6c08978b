// The parts of the server's C runtime that differ from this host's.
#pragma once

#include "os2.h"

namespace crt {

// Milliseconds of wall-clock time since the program started, 1000 a second,
// as the original runtime's clock counts. (The host's std::clock counts
// processor time, which is not what a transfer timing wants.)
ULONG clock();

}  // namespace crt
