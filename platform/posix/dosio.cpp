// The DOS library's handle calls. A handle is a host descriptor.
// A pipe name opens the pipe service. Any other path opens only a device or
// the like, never a file that holds a user's data. Only the service's own
// ends go through it. Every other handle takes the host's plain calls.
#include "dos.h"

#include "error_codes.h"
#include "open_flags.h"
#include "dos_host.h"
#include "npipe.h"
#include "pipe_name.h"
#include "plain_io.h"

namespace dos {

int _doserrno = 0;

namespace {

int fail_with(std::uint32_t code)
{
    _doserrno = static_cast<int>(code);
    return -1;
}

int fail(int err, std::uint32_t fallback) { return fail_with(platform::code_from_errno(err, fallback)); }

}  // namespace

int open(const char* path, int oflag, int pmode)
{
    (void)pmode;  // it matters only to a create, which is refused
    if (path == nullptr || !open_flags_supported(oflag)) return fail_with(platform::kInvalidParameter);
    int handle = -1;
    if (npipe::is_pipe_name(path)) {
        // The service never hands out a standard descriptor's number, so the
        // handle is above 0.
        if (int err = npipe::open(path, &handle); err != 0) return fail(err, platform::kOpenFailed);
        return handle;
    }
    // A pipe's name, too long. Otherwise a "/" in it would look up a path.
    if (npipe::is_pipe_name_too_long(path)) return fail_with(platform::kFilenameExceedsRange);
    int access = oflag & kAccessMask;
    bool read = access == O_RDONLY || access == O_RDWR;
    bool write = access == O_WRONLY || access == O_RDWR;
    if (int err = host::open_device(path, read, write, &handle); err != 0) return fail(err, platform::kOpenFailed);
    return handle;
}

int read(int handle, void* buffer, unsigned count)
{
    std::size_t got = 0;
    int err = npipe::is_end(handle) ? npipe::read_full(handle, buffer, count, &got)
                                    : platform::posix::read_full(handle, buffer, count, &got);
    if (err != 0) return fail(err, platform::kGeneralFailure);
    return static_cast<int>(got);
}

int write(int handle, const void* buffer, unsigned count)
{
    std::size_t put = 0;
    int err = npipe::is_end(handle) ? npipe::write_full(handle, buffer, count, &put)
                                    : platform::posix::write_full(handle, buffer, count, &put);
    if (err != 0) return fail(err, platform::kGeneralFailure);
    return static_cast<int>(put);
}

}  // namespace dos
