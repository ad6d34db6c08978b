#include "error_codes.h"

#include "npipe.h"

#include <cerrno>

namespace platform {
namespace {

// Each code with the errno values and pipe service errors that mean it.
struct Mapping {
    std::uint32_t code;
    int errs[5];  // unused places are 0, which is no error's value
};

constexpr Mapping kTable[] = {
    {kFileNotFound, {ENOENT}},
    {kPathNotFound, {ENOTDIR, ELOOP, npipe::kNotAPipeName}},
    {kTooManyOpenFiles, {EMFILE, ENFILE}},
    {kAccessDenied, {EACCES, EPERM, EISDIR, EROFS, npipe::kUnsafeDirectory}},
    {kInvalidHandle, {EBADF, ENOTSOCK}},
    {kNotEnoughMemory, {ENOMEM}},
    {kFileExists, {EEXIST}},
    {kInvalidParameter, {EINVAL}},
    {kBrokenPipe, {EPIPE, ECONNRESET, npipe::kPeerGone}},
    {kOpenFailed, {ENXIO}},
    {kFilenameExceedsRange, {ENAMETOOLONG}},
    {kBadExeFormat, {ENOEXEC}},
    {kFileTooLarge, {EFBIG, EOVERFLOW}},
    {kPipeBusy, {npipe::kPipeBusy, EADDRINUSE}},
    {kPipeNotConnected, {ENOTCONN}},
};

}  // namespace

std::uint32_t code_from_errno(int err, std::uint32_t fallback)
{
    if (err == 0) return kNoError;
    for (const Mapping& m : kTable) {
        for (int e : m.errs)
            if (e == err) return m.code;
    }
    return fallback;
}

}  // namespace platform
