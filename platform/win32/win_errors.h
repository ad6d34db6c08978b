// The one place where a Win32 error becomes a code in the platforms'
// numbering. For the host's own files, which include <windows.h>.
#pragma once

#include <cstdint>

namespace win32 {

// A host code the platforms number the same way passes through unchanged;
// the few that differ are translated; `fallback` stands for every other
// (the host's own codes above the shared numbering).
std::uint32_t code_from_win32(unsigned long err, std::uint32_t fallback);

}  // namespace win32
