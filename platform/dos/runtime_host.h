// What the DOS library's clock and printf need of each host.
// Declared without the host's headers, whose macros would clash with dos.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos::host {

// From a clock that never steps back.
std::uint64_t monotonic_ms();

// Writes `count` bytes in one piece, or as many as it can. A failure is not
// reported: as in the DOS library, printf counts the text.
void write_standard_output(const void* bytes, std::size_t count);

}  // namespace dos::host
