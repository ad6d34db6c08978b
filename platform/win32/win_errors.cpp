#include "win_errors.h"

#include <windows.h>

#include "error_codes.h"

namespace win32 {
namespace {

struct Mapping {
    DWORD err;
    std::uint32_t code;
};

// Host codes that mean something else to the platforms, or that the host
// gives where the platforms give another. Each becomes the code the programs
// expect.
constexpr Mapping kDiffering[] = {
    {ERROR_OUTOFMEMORY, platform::kNotEnoughMemory},
    {ERROR_ALREADY_EXISTS, platform::kFileExists},
    {ERROR_EXE_MACHINE_TYPE_MISMATCH, platform::kBadExeFormat},
    // The host's code for a pipe whose other end has closed.
    {ERROR_NO_DATA, platform::kBrokenPipe},
    {ERROR_DIRECTORY, platform::kAccessDenied},
};

struct Range {
    DWORD first;
    DWORD last;
};

// The host took the platforms' numbering over, from the first DOS codes to
// the pipe codes. The few it added in between are left out.
constexpr Range kShared[] = {{1, 215}, {223, 223}, {230, 234}, {240, 240}, {254, 255}};

constexpr bool shared(DWORD err)
{
    for (const Range& r : kShared)
        if (err >= r.first && err <= r.last) return true;
    return false;
}

// Each code that passes through is the host's code of that name.
// Any other is in the table above.
static_assert(ERROR_FILE_NOT_FOUND == platform::kFileNotFound && ERROR_PATH_NOT_FOUND == platform::kPathNotFound);
static_assert(ERROR_TOO_MANY_OPEN_FILES == platform::kTooManyOpenFiles && ERROR_ACCESS_DENIED == platform::kAccessDenied);
static_assert(ERROR_INVALID_HANDLE == platform::kInvalidHandle && ERROR_NOT_ENOUGH_MEMORY == platform::kNotEnoughMemory);
static_assert(ERROR_GEN_FAILURE == platform::kGeneralFailure && ERROR_SHARING_VIOLATION == platform::kSharingViolation);
static_assert(ERROR_FILE_EXISTS == platform::kFileExists && ERROR_INVALID_PARAMETER == platform::kInvalidParameter);
static_assert(ERROR_BROKEN_PIPE == platform::kBrokenPipe && ERROR_OPEN_FAILED == platform::kOpenFailed);
static_assert(ERROR_INVALID_NAME == platform::kInvalidName && ERROR_FILENAME_EXCED_RANGE == platform::kFilenameExceedsRange);
static_assert(ERROR_BAD_EXE_FORMAT == platform::kBadExeFormat && ERROR_FILE_TOO_LARGE == platform::kFileTooLarge);
static_assert(ERROR_PIPE_BUSY == platform::kPipeBusy && ERROR_PIPE_NOT_CONNECTED == platform::kPipeNotConnected);
static_assert(shared(platform::kFileNotFound) && shared(platform::kFilenameExceedsRange) && shared(platform::kFileTooLarge) &&
              shared(platform::kPipeBusy) && shared(platform::kPipeNotConnected));

}  // namespace

std::uint32_t code_from_win32(unsigned long err, std::uint32_t fallback)
{
    if (err == ERROR_SUCCESS) return platform::kNoError;
    for (const Mapping& m : kDiffering) {
        if (m.err == err) return m.code;
    }
    return shared(err) ? static_cast<std::uint32_t>(err) : fallback;
}

}  // namespace win32
