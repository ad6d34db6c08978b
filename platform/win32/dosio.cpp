// The DOS library's handle calls on Windows. A handle is a small number, as
// DOS hands out, for a host handle. The open takes only a pipe name.
#include "dos.h"

#include "error_codes.h"
#include "open_flags.h"
#include "runtime_host.h"
#include "win_host.h"

#include <string>

namespace dos {

int _doserrno = 0;

namespace {

// 0 to 4 are the standard devices. DOS allows twenty files by default.
constexpr int kFirstHandle = 5;
constexpr int kHandleCount = 20;

win32::Handle handles[kHandleCount];

int fail_with(std::uint32_t code)
{
    _doserrno = static_cast<int>(code);
    return -1;
}

win32::Handle host_handle(int handle)
{
    if (handle >= 0 && handle <= 2) {
        win32::Handle h = win32::standard_handle(handle);
        return win32::is_valid(h) ? h : nullptr;
    }
    return handle >= kFirstHandle && handle < kHandleCount ? handles[handle] : nullptr;
}

// A host handle with no room in the table is left open. The program ends
// soon, and a DOS program could not have opened it either.
int take_handle(win32::Handle host)
{
    for (int i = kFirstHandle; i < kHandleCount; ++i) {
        if (handles[i] == nullptr) {
            handles[i] = host;
            return i;
        }
    }
    return fail_with(platform::kTooManyOpenFiles);
}

}  // namespace

int open(const char* path, int oflag, int pmode)
{
    (void)pmode;  // it matters only to a create, which is refused
    if (path == nullptr || !open_flags_supported(oflag)) return fail_with(platform::kInvalidParameter);
    // The client writes at once to what it opens. So any path but a pipe's is
    // refused unopened, and a mistyped name never overwrites a user's file.
    win32::Handle host = nullptr;
    std::wstring pipe;
    if (std::uint32_t code = win32::pipe_path(path, &pipe); code != 0) return fail_with(code);
    if (std::uint32_t code = win32::open_pipe(pipe, &host); code != 0) return fail_with(code);
    return take_handle(host);
}

int read(int handle, void* buffer, unsigned count)
{
    win32::Handle host = host_handle(handle);
    if (host == nullptr) return fail_with(platform::kInvalidHandle);
    std::size_t got = 0;
    if (std::uint32_t code = win32::read_full(host, buffer, count, &got); code != 0) return fail_with(code);
    return static_cast<int>(got);
}

int write(int handle, const void* buffer, unsigned count)
{
    win32::Handle host = host_handle(handle);
    if (host == nullptr) return fail_with(platform::kInvalidHandle);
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
