#include "win_errors.h"

#include <windows.h>

#include "error_codes.h"

namespace win32 {
namespace {

struct Mapping {
    DWORD err;
    std::uint32_t code;
};

// The host codes whose number means something else to the platforms, or
// that the host gives for a situation the platforms number otherwise: each
// becomes the code the programs expect of that situation.
constexpr Mapping kDiffering[] = {
    {ERROR_OUTOFMEMORY, platform::kNotEnoughMemory},
    {ERROR_ALREADY_EXISTS, platform::kFileExists},
    {ERROR_EXE_MACHINE_TYPE_MISMATCH, platform::kBadExeFormat},
    // The host's word for a pipe whose other end has closed: the platforms' broken pipe.
    {ERROR_NO_DATA, platform::kBrokenPipe},
    {ERROR_DIRECTORY, platform::kAccessDenied},
};

struct Range {
    DWORD first;
    DWORD last;
};

// The host's codes that it numbers as the platforms do (it took their
// numbering over): from the first DOS codes to the pipe and extended
// attribute codes, with the few the host added in between left out.
constexpr Range kShared[] = {{1, 215}, {223, 223}, {230, 234}, {240, 240}, {254, 255}};

}  // namespace

std::uint32_t code_from_win32(unsigned long err, std::uint32_t fallback)
{
    if (err == ERROR_SUCCESS) return platform::kNoError;
    for (const Mapping& m : kDiffering) {
        if (m.err == err) return m.code;
    }
    for (const Range& r : kShared) {
        if (err >= r.first && err <= r.last) return static_cast<std::uint32_t>(err);
    }
    return fallback;
}

}  // namespace win32
