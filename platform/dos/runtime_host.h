// What the DOS library's clock and printf (runtime.cpp) need of each host:
// its raw millisecond count and its raw write of standard output. Declared
// without the host's headers, whose macros would clash with dos.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos::host {

// Milliseconds since some fixed moment, from a clock that never steps back.
std::uint64_t monotonic_ms();

// Writes `count` bytes to standard output in one piece, or as many as it
// takes before failing; a failure is not reported (printf's count is that of
// the text, as the DOS library's is).
void write_standard_output(const void* bytes, std::size_t count);

}  // namespace dos::host
