// The DOS library's handle calls. A handle is a host descriptor; a pipe name
// (one that begins with \PIPE\ in any letter case) opens the named pipe
// service, and any other path only a device, a FIFO or the like: never a
// file that holds a user's data.
#include "dos.h"

#include "error_codes.h"
#include "text_mode.h"
#include "dos_host.h"
#include "npipe.h"
#include "pipe_name.h"

#include <cstdarg>
#include <new>
#include <string>

namespace dos {

int _doserrno = 0;

namespace {

constexpr int kAccessMask = 0x0003;

// What would make or change a file: this runtime opens only what exists, and
// writes over no file's bytes.
constexpr int kCreatingFlags = O_CREAT | O_TRUNC | O_EXCL | O_APPEND;

int fail_with(std::uint32_t code)
{
    _doserrno = static_cast<int>(code);
    return -1;
}

int fail(int err, std::uint32_t fallback) { return fail_with(platform::code_from_errno(err, fallback)); }

// Reached once, before main: the start of the clock.
const std::uint64_t program_start_ms = host::monotonic_ms();

}  // namespace

int open(const char* path, int oflag, int pmode)
{
    (void)pmode;  // it matters only to a create, which is refused
    if (path == nullptr || (oflag & kAccessMask) == kAccessMask || (oflag & kCreatingFlags) != 0)
        return fail_with(platform::kInvalidParameter);
    int handle = -1;
    if (npipe::is_pipe_name(path)) {
        // The service never hands out a standard descriptor's number, so the
        // handle is above 0 and stays the one it has on record.
        if (int err = npipe::open(path, &handle); err != 0) return fail(err, platform::kOpenFailed);
        return handle;
    }
    int access = oflag & kAccessMask;
    bool read = access == O_RDONLY || access == O_RDWR;
    bool write = access == O_WRONLY || access == O_RDWR;
    if (int err = host::open_device(path, read, write, &handle); err != 0) return fail(err, platform::kOpenFailed);
    return handle;
}

int read(int handle, void* buffer, unsigned count)
{
    std::size_t got = 0;
    if (int err = npipe::read_full(handle, buffer, count, &got); err != 0) return fail(err, platform::kGeneralFailure);
    return static_cast<int>(got);
}

int write(int handle, const void* buffer, unsigned count)
{
    std::size_t put = 0;
    if (int err = npipe::write_full(handle, buffer, count, &put); err != 0)
        return fail(err, platform::kGeneralFailure);
    return static_cast<int>(put);
}

std::int32_t clock()
{
    std::uint64_t elapsed = host::monotonic_ms() - program_start_ms;
    return static_cast<std::int32_t>(elapsed / 10 * 10);
}

int printf(const char* format, ...)
{
    va_list args;
    va_list again;
    va_start(args, format);
    va_copy(again, args);
    int length = 0;
    // One write for the whole text, so another program's lines never land
    // inside it. A line of the usual length needs no memory; a longer one
    // that finds none is not printed (-1, as a failed printf).
    std::size_t put = 0;
    ShortText text;
    if (format_short_text_mode(format, args, &text, &length)) {
        npipe::write_full(1, text.bytes, text.size, &put);
    } else if (length >= 0) {
        try {
            std::string out = format_text_mode(format, again, &length);
            npipe::write_full(1, out.data(), out.size(), &put);
        } catch (const std::bad_alloc&) {
            _doserrno = static_cast<int>(platform::kNotEnoughMemory);
            length = -1;
        }
    }
    va_end(again);
    va_end(args);
    return length;
}

}  // namespace dos
