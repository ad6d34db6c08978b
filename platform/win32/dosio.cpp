// The DOS library's handle calls on Windows. A handle is a small number, as
// DOS hands out, for a host handle; a pipe name (one that begins with the
// pipe prefix in any letter case) opens the host's named pipe of that name.
#include "dos.h"

#include "error_codes.h"
#include "pipe_name.h"
#include "runtime_host.h"
#include "win_host.h"

#include <string>

namespace dos {

int _doserrno = 0;

namespace {

constexpr int kAccessMask = 0x0003;
// 0 to 4 are the standard devices; the program's own handles follow, as many
// as DOS's default of twenty files allows.
constexpr int kFirstHandle = 5;
constexpr int kHandleCount = 20;

struct OpenHandle {
    win32::Handle host = nullptr;
    bool append = false;
};
OpenHandle handles[kHandleCount];

int fail_with(std::uint32_t code)
{
    _doserrno = static_cast<int>(code);
    return -1;
}

OpenHandle* find(int handle)
{
    if (handle < kFirstHandle || handle >= kHandleCount) return nullptr;
    OpenHandle* h = &handles[handle];
    return h->host == nullptr ? nullptr : h;
}

// The host handle behind a DOS handle; null when there is none.
win32::Handle host_handle(int handle, bool* append)
{
    *append = false;
    if (handle >= 0 && handle <= 2) {
        win32::Handle h = win32::standard_handle(handle);
        return win32::is_valid(h) ? h : nullptr;
    }
    OpenHandle* h = find(handle);
    if (h == nullptr) return nullptr;
    *append = h->append;
    return h->host;
}

// A host handle the table has no room for is left open: the program ends
// soon enough, and a DOS program could not have opened it either.
int take_handle(win32::Handle host, bool append)
{
    for (int i = kFirstHandle; i < kHandleCount; ++i) {
        if (handles[i].host == nullptr) {
            handles[i] = {host, append};
            return i;
        }
    }
    return fail_with(platform::kTooManyOpenFiles);
}

win32::Disposition disposition_of(int oflag)
{
    using win32::Disposition;
    bool create = (oflag & O_CREAT) != 0, truncate = (oflag & O_TRUNC) != 0;
    if (create && (oflag & O_EXCL) != 0) return Disposition::kCreateNew;
    if (create) return truncate ? Disposition::kCreateAlways : Disposition::kOpenAlways;
    return truncate ? Disposition::kTruncateExisting : Disposition::kOpenExisting;
}

}  // namespace

int open(const char* path, int oflag, int pmode)
{
    (void)pmode;  // a file this host creates is writable
    if (path == nullptr || (oflag & kAccessMask) == kAccessMask) return fail_with(platform::kInvalidParameter);
    win32::Handle host = nullptr;
    if (npipe::is_pipe_name(path)) {
        // A pipe is opened by name and exists or not: creation flags do not apply.
        std::string pipe;
        if (std::uint32_t code = win32::pipe_path(path, &pipe); code != 0) return fail_with(code);
        if (std::uint32_t code = win32::open_pipe(pipe, &host); code != 0) return fail_with(code);
        return take_handle(host, false);
    }
    int access = oflag & kAccessMask;
    win32::Access rights = access == O_RDONLY   ? win32::Access::kRead
                           : access == O_WRONLY ? win32::Access::kWrite
                                                : win32::Access::kReadWrite;
    bool existed = false;
    if (std::uint32_t code = win32::open_regular_file(path, rights, disposition_of(oflag), &host, &existed); code != 0)
        return fail_with(code);
    return take_handle(host, (oflag & O_APPEND) != 0);
}

int read(int handle, void* buffer, unsigned count)
{
    bool append;
    win32::Handle host = host_handle(handle, &append);
    if (host == nullptr) return fail_with(platform::kInvalidHandle);
    std::size_t got = 0;
    if (std::uint32_t code = win32::read_full(host, buffer, count, &got); code != 0) return fail_with(code);
    return static_cast<int>(got);
}

int write(int handle, const void* buffer, unsigned count)
{
    bool append;
    win32::Handle host = host_handle(handle, &append);
    if (host == nullptr) return fail_with(platform::kInvalidHandle);
    std::uint64_t end = 0;
    if (append) win32::seek(host, 0, 2, &end);
    std::size_t put = 0;
    if (std::uint32_t code = win32::write_full(host, buffer, count, &put); code != 0) return fail_with(code);
    return static_cast<int>(put);
}

namespace host {

std::uint64_t monotonic_ms() { return win32::monotonic_ms(); }

void write_standard_output(const void* bytes, std::size_t count)
{
    std::size_t put = 0;
    if (win32::Handle output = win32::standard_handle(1); win32::is_valid(output))
        win32::write_full(output, bytes, count, &put);
}

}  // namespace host

}  // namespace dos
