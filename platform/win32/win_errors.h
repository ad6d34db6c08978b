// The one place where a Win32 error becomes a code in the platforms'
// numbering. For the host's own files, which include <windows.h>.
#pragma once

#include <cstdint>

namespace win32 {

// `fallback` stands for every error the table does not know.
std::uint32_t code_from_win32(unsigned long err, std::uint32_t fallback);

}  // namespace win32
