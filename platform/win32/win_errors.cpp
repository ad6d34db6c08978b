#include "win_errors.h"

#include <windows.h>

#include "error_codes.h"

namespace win32 {
namespace {

struct Mapping {
    DWORD err;
    std::uint32_t code;
};

// The host numbers most of these as the platforms do; the rest are what the
// programs expect of the same situation.
constexpr Mapping kTable[] = {
    {ERROR_FILE_NOT_FOUND, platform::kFileNotFound},
    {ERROR_PATH_NOT_FOUND, platform::kPathNotFound},
    {ERROR_BAD_PATHNAME, platform::kPathNotFound},
    {ERROR_INVALID_DRIVE, platform::kPathNotFound},
    {ERROR_TOO_MANY_OPEN_FILES, platform::kTooManyOpenFiles},
    {ERROR_ACCESS_DENIED, platform::kAccessDenied},
    {ERROR_DIRECTORY, platform::kAccessDenied},
    {ERROR_INVALID_HANDLE, platform::kInvalidHandle},
    {ERROR_NOT_ENOUGH_MEMORY, platform::kNotEnoughMemory},
    {ERROR_OUTOFMEMORY, platform::kNotEnoughMemory},
    {ERROR_SHARING_VIOLATION, platform::kSharingViolation},
    {ERROR_FILE_EXISTS, platform::kFileExists},
    {ERROR_ALREADY_EXISTS, platform::kFileExists},
    {ERROR_INVALID_PARAMETER, platform::kInvalidParameter},
    {ERROR_BROKEN_PIPE, platform::kBrokenPipe},
    // The host's word for a pipe whose other end has closed: the platforms' broken pipe.
    {ERROR_NO_DATA, platform::kBrokenPipe},
    {ERROR_OPEN_FAILED, platform::kOpenFailed},
    {ERROR_INVALID_NAME, platform::kInvalidName},
    {ERROR_BAD_EXE_FORMAT, platform::kBadExeFormat},
    {ERROR_EXE_MACHINE_TYPE_MISMATCH, platform::kBadExeFormat},
    {ERROR_FILENAME_EXCED_RANGE, platform::kFilenameExceedsRange},
    {ERROR_FILE_TOO_LARGE, platform::kFileTooLarge},
    {ERROR_PIPE_BUSY, platform::kPipeBusy},
    {ERROR_PIPE_NOT_CONNECTED, platform::kPipeNotConnected},
};

}  // namespace

std::uint32_t code_from_win32(unsigned long err, std::uint32_t fallback)
{
    if (err == ERROR_SUCCESS) return platform::kNoError;
    for (const Mapping& m : kTable) {
        if (m.err == err) return m.code;
    }
    return fallback;
}

}  // namespace win32
