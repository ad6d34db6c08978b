/*
 * Turns an errno value or a pipe service error into the platform's code by searching one table
 * from the top, and gives the caller's fallback for a value the table lacks.
 */
#include "error_codes.h"

#include "npipe.h"

#include <cerrno>

namespace platform {
namespace {

struct Mapping {
    int err;
    std::uint32_t code;
};

// Several errors may share a code, but a second row for the same err would never be reached.
constexpr Mapping kTable[] = {
    {ENOENT, kFileNotFound},
    {ENOTDIR, kPathNotFound},
    {ELOOP, kPathNotFound},
    {npipe::kNotAPipeName, kPathNotFound},
    {EACCES, kAccessDenied},
    {EPERM, kAccessDenied},
    {EISDIR, kAccessDenied},
    {EROFS, kAccessDenied},
    {npipe::kUnsafeDirectory, kAccessDenied},
    {EMFILE, kTooManyOpenFiles},
    {ENFILE, kTooManyOpenFiles},
    {EBADF, kInvalidHandle},
    {ENOTSOCK, kInvalidHandle},
    {ENOMEM, kNotEnoughMemory},
    {EEXIST, kFileExists},
    {EINVAL, kInvalidParameter},
    {ENXIO, kOpenFailed},
    {EPIPE, kBrokenPipe},
    {ECONNRESET, kBrokenPipe},
    {npipe::kPeerGone, kBrokenPipe},
    {ENAMETOOLONG, kFilenameExceedsRange},
    {ENOEXEC, kBadExeFormat},
    {EFBIG, kFileTooLarge},
    {EOVERFLOW, kFileTooLarge},
    {npipe::kPipeBusy, kPipeBusy},
    {EADDRINUSE, kPipeBusy},
    {ENOTCONN, kPipeNotConnected},
};

}  // namespace

std::uint32_t code_from_errno(int err, std::uint32_t fallback)
{
    // Answered before the search, so that success never becomes the fallback. With kOpenFailed as
    // fallback, EROFS still gives kAccessDenied, while EIO, which has no row, gives kOpenFailed.
    if (err == 0) return kNoError;
    for (const Mapping& m : kTable) {
        if (m.err == err) return m.code;
    }
    return fallback;
}

}  // namespace platform
