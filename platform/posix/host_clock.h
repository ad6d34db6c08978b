// The one millisecond clock of this host, for both programs' runtimes.
#pragma once

#include <cstdint>

namespace platform::posix {

// From the clock that a change of the wall-clock time does not move.
std::uint64_t monotonic_ms();

}  // namespace platform::posix
