// The host's files, and reading and writing any handle, for both surfaces.
#include "win_host.h"

#include "error_codes.h"
#include "win_errors.h"

#include <windows.h>

#include <string_view>

namespace win32 {
namespace {

DWORD host_disposition(Disposition d)
{
    switch (d) {
    case Disposition::kOpenAlways: return OPEN_ALWAYS;
    case Disposition::kCreateNew: return CREATE_NEW;
    case Disposition::kCreateAlways: return CREATE_ALWAYS;
    case Disposition::kTruncateExisting: return TRUNCATE_EXISTING;
    case Disposition::kOpenExisting: break;
    }
    return OPEN_EXISTING;
}

}  // namespace

std::uint32_t open_regular_file(const char* path, Access access, Disposition disposition, Handle* file,
                                bool* existed)
{
    // The device namespace (pipes among it) is never a file to open: opening
    // a pipe there would connect to it.
    if (std::string_view(path).rfind("\\\\.\\", 0) == 0) return platform::kOpenFailed;
    DWORD rights = access == Access::kRead ? GENERIC_READ : access == Access::kWrite ? GENERIC_WRITE
                                                                                     : GENERIC_READ | GENERIC_WRITE;
    *existed = GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
    HANDLE h = CreateFileA(path, rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           host_disposition(disposition), FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return code_from_win32(GetLastError(), platform::kOpenFailed);
    BY_HANDLE_FILE_INFORMATION info{};
    std::uint32_t code = platform::kNoError;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        code = platform::kOpenFailed;
    } else if (!GetFileInformationByHandle(h, &info)) {
        code = code_from_win32(GetLastError(), platform::kOpenFailed);
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        code = platform::kAccessDenied;
    }
    if (code != platform::kNoError) {
        CloseHandle(h);
        return code;
    }
    *file = h;
    return platform::kNoError;
}

std::uint32_t read_full(Handle handle, void* buffer, std::size_t count, std::size_t* got)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    std::uint32_t code = platform::kNoError;
    while (done < count) {
        DWORD n = 0;
        DWORD want = static_cast<DWORD>(count - done > 0x40000000 ? 0x40000000 : count - done);
        if (!ReadFile(handle, bytes + done, want, &n, nullptr)) {
            DWORD err = GetLastError();
            // The other end's close, or a file's end, is the end of the data.
            if (err != ERROR_BROKEN_PIPE && err != ERROR_HANDLE_EOF && err != ERROR_PIPE_NOT_CONNECTED)
                code = code_from_win32(err, platform::kGeneralFailure);
            break;
        }
        if (n == 0) break;
        done += n;
    }
    *got = done;
    return code;
}

std::uint32_t write_full(Handle handle, const void* buffer, std::size_t count, std::size_t* put)
{
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    std::uint32_t code = platform::kNoError;
    while (done < count) {
        DWORD n = 0;
        DWORD want = static_cast<DWORD>(count - done > 0x40000000 ? 0x40000000 : count - done);
        if (!WriteFile(handle, bytes + done, want, &n, nullptr)) {
            code = code_from_win32(GetLastError(), platform::kGeneralFailure);
            break;
        }
        if (n == 0) {
            code = platform::kGeneralFailure;  // taken nothing, and would take nothing again
            break;
        }
        done += n;
    }
    *put = done;
    return code;
}

std::uint32_t seek(Handle file, std::int64_t distance, int method, std::uint64_t* position)
{
    static constexpr DWORD kMethods[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
    if (method < 0 || method > 2) return platform::kInvalidParameter;
    LARGE_INTEGER by, now;
    by.QuadPart = distance;
    if (!SetFilePointerEx(file, by, &now, kMethods[method]))
        return code_from_win32(GetLastError(), platform::kInvalidParameter);
    *position = static_cast<std::uint64_t>(now.QuadPart);
    return platform::kNoError;
}

Handle standard_handle(int which)
{
    static constexpr DWORD kWhich[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    return which >= 0 && which <= 2 ? GetStdHandle(kWhich[which]) : INVALID_HANDLE_VALUE;
}

}  // namespace win32
