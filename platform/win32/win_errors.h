// The one place where a Win32 error becomes a code in the platforms' numbering.
#pragma once

#include <cstdint>

namespace win32 {

// A code both number alike passes through. The few that differ are
// translated. Any other becomes `fallback`.
std::uint32_t code_from_win32(unsigned long err, std::uint32_t fallback);

}  // namespace win32
