// The host's files, and reading and writing any handle, for both surfaces.
#include "win_host.h"

#include "error_codes.h"
#include "win_errors.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace win32 {
namespace {

// True for a full path on a drive (X:\...) or a share (\\server\share\...).
// False for the device and pipe namespaces (\\.\ and \\?\), where CON and NUL
// resolve. False for a server's pipe share too: opening a pipe would connect
// to it and use up its server's instance. The share's name is compared
// without case, as the host compares it.
bool is_drive_or_share_path(std::wstring_view full)
{
    auto letter = [](wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); };
    if (full.size() >= 3 && letter(full[0]) && full[1] == L':' && full[2] == L'\\') return true;
    if (full.size() < 2 || full[0] != L'\\' || full[1] != L'\\') return false;
    std::wstring_view rest = full.substr(2);
    std::size_t server_end = rest.find(L'\\');
    if (server_end == 0 || server_end == std::wstring_view::npos) return false;
    std::wstring_view server = rest.substr(0, server_end);
    std::wstring_view share = rest.substr(server_end + 1);
    share = share.substr(0, share.find(L'\\'));
    constexpr std::wstring_view kPipeShare = L"pipe";
    bool pipe_share = CompareStringOrdinal(share.data(), static_cast<int>(share.size()), kPipeShare.data(),
                                           static_cast<int>(kPipeShare.size()), TRUE) == CSTR_EQUAL;
    return server != L"." && server != L"?" && !share.empty() && !pipe_share;
}

// The path as the host resolves it, which is what is then opened.
// 110 when it is no file's path, 123 when it is not UTF-8.
std::uint32_t resolve_file_path(const char* path, std::wstring* resolved)
{
    // The host has no answer of its own for an empty name.
    if (*path == '\0') return platform::kFileNotFound;
    std::wstring wide;
    if (!wide_from_utf8(path, &wide)) return platform::kInvalidName;
    wchar_t full[MAX_PATH];
    DWORD length = GetFullPathNameW(wide.c_str(), MAX_PATH, full, nullptr);
    if (length == 0) return code_from_win32(GetLastError(), platform::kPathNotFound);
    if (length >= MAX_PATH) return platform::kFilenameExceedsRange;
    if (!is_drive_or_share_path(std::wstring_view(full, length))) return platform::kOpenFailed;
    resolved->assign(full, length);
    return platform::kNoError;
}

// Calls `step(offset, want, &moved)` until `count` bytes have moved, or a call
// moves none or fails. The host's counts are 32 bits, so 1 GiB at most a call.
template <typename Step>
std::size_t move_all(std::size_t count, Step step)
{
    std::size_t done = 0;
    while (done < count) {
        DWORD n = 0;
        if (!step(done, static_cast<DWORD>(std::min<std::size_t>(count - done, 0x40000000)), &n) || n == 0) break;
        done += n;
    }
    return done;
}

}  // namespace

std::uint32_t open_regular_file(const char* path, Handle* file)
{
    std::wstring resolved;
    if (std::uint32_t code = resolve_file_path(path, &resolved); code != platform::kNoError) return code;
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // Should the path still reach a pipe, its server cannot act as this user.
    constexpr DWORD kAnonymous = SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS;

    // First ask by name what the path is, so a FIFO or device is never opened.
    // Wine refuses the question for what is neither a file nor a directory.
    WIN32_FILE_ATTRIBUTE_DATA by_name{};
    if (!GetFileAttributesExW(resolved.c_str(), GetFileExInfoStandard, &by_name)) {
        DWORD err = GetLastError();
        return err == ERROR_INVALID_PARAMETER ? platform::kOpenFailed : code_from_win32(err, platform::kOpenFailed);
    }
    if ((by_name.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return platform::kAccessDenied;
    if ((by_name.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return platform::kOpenFailed;

    // The path may have changed since. So a handle that reads nothing must
    // show a disk file, and only that same file is opened to read.
    HANDLE probe = CreateFileW(resolved.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | kAnonymous, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return code_from_win32(GetLastError(), platform::kOpenFailed);
    BY_HANDLE_FILE_INFORMATION info{};
    std::uint32_t code = platform::kNoError;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (GetFileType(probe) != FILE_TYPE_DISK) {
        code = platform::kOpenFailed;
    } else if (!GetFileInformationByHandle(probe, &info)) {
        code = code_from_win32(GetLastError(), platform::kOpenFailed);
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        code = platform::kAccessDenied;
    } else if (h = ReOpenFile(probe, GENERIC_READ, kShareAll, kAnonymous); h == INVALID_HANDLE_VALUE) {
        code = code_from_win32(GetLastError(), platform::kOpenFailed);
    }
    CloseHandle(probe);
    if (code != platform::kNoError) return code;
    *file = h;
    return platform::kNoError;
}

std::uint32_t read_full(Handle handle, void* buffer, std::size_t count, std::size_t* got)
{
    DWORD err = ERROR_SUCCESS;
    *got = move_all(count, [&](std::size_t at, DWORD want, DWORD* n) {
        if (ReadFile(handle, static_cast<unsigned char*>(buffer) + at, want, n, nullptr)) return true;
        err = GetLastError();
        return false;
    });
    // The other end's close, or a file's end, is the end of the data.
    if (err == ERROR_SUCCESS || err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF || err == ERROR_PIPE_NOT_CONNECTED)
        return platform::kNoError;
    return code_from_win32(err, platform::kGeneralFailure);
}

std::uint32_t write_full(Handle handle, const void* buffer, std::size_t count, std::size_t* put)
{
    DWORD err = ERROR_SUCCESS;
    *put = move_all(count, [&](std::size_t at, DWORD want, DWORD* n) {
        if (WriteFile(handle, static_cast<const unsigned char*>(buffer) + at, want, n, nullptr)) return true;
        err = GetLastError();
        return false;
    });
    if (*put == count) return platform::kNoError;
    // A write that took nothing would take nothing again.
    return err == ERROR_SUCCESS ? platform::kGeneralFailure : code_from_win32(err, platform::kGeneralFailure);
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
