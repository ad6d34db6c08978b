// The one millisecond clock of this host, for both programs' runtimes.
#pragma once

#include <cstdint>

namespace platform::posix {

// Milliseconds since some fixed moment, from the clock that never steps
// back (a change of the wall-clock time does not move it).
std::uint64_t monotonic_ms();

}  // namespace platform::posix
