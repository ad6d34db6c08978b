// The host's named pipes, for both surfaces.
#include "win_host.h"

#include "error_codes.h"
#include "pipe_name.h"
#include "win_errors.h"

#include <windows.h>
#include <aclapi.h>

#include <memory>
#include <string>
#include <string_view>

namespace win32 {
namespace {

// The host takes this form verbatim, so no part of a name leaves the namespace.
constexpr std::wstring_view kHostPipePrefix = L"\\\\?\\pipe\\";
constexpr std::size_t kHostPipePathLimit = 256;

// This process's user, from its token. On failure GetLastError() says why.
class ProcessUser {
public:
    bool read()
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        bool ok = size > 0;
        if (ok) {
            user_ = std::make_unique<unsigned char[]>(size);
            ok = GetTokenInformation(token, TokenUser, user_.get(), size, &size);
        }
        DWORD err = ok ? ERROR_SUCCESS : GetLastError();
        CloseHandle(token);
        SetLastError(err);
        return ok;
    }
    PSID sid() const { return reinterpret_cast<TOKEN_USER*>(user_.get())->User.Sid; }

private:
    std::unique_ptr<unsigned char[]> user_;
};

// Lets this process's user alone reach the pipe, and makes it the owner.
// The host's default would let other accounts open it for reading.
class OwnerOnly {
public:
    bool build()
    {
        if (!user_.read()) return false;
        PSID sid = user_.sid();
        DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
        acl_ = std::make_unique<unsigned char[]>(acl_size);
        auto* acl = reinterpret_cast<ACL*>(acl_.get());
        if (!InitializeAcl(acl, acl_size, ACL_REVISION) || !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
            !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorOwner(&descriptor_, sid, FALSE) ||
            !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE))
            return false;
        attributes_.nLength = sizeof(attributes_);
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
        return true;
    }
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    ProcessUser user_;
    std::unique_ptr<unsigned char[]> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

// Our servers make this user the owner. Any other owner, or none, is 5:
// someone else made the pipe and may be waiting for our data.
std::uint32_t check_owner(HANDLE pipe)
{
    ProcessUser me;
    if (!me.read()) return code_from_win32(GetLastError(), platform::kAccessDenied);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD err = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                                &descriptor);
    if (err != ERROR_SUCCESS) return code_from_win32(err, platform::kAccessDenied);
    bool ours = owner != nullptr && IsValidSid(owner) && EqualSid(owner, me.sid());
    LocalFree(descriptor);
    return ours ? platform::kNoError : platform::kAccessDenied;
}

}  // namespace

std::uint32_t pipe_path(const char* name, std::wstring* path)
{
    if (name == nullptr) return platform::kPathNotFound;
    // Too long is 206 here, as when the host's path has no room for it.
    if (npipe::is_pipe_name_too_long(name)) return platform::kFilenameExceedsRange;
    if (!npipe::is_pipe_name(name)) return platform::kPathNotFound;
    std::wstring tail;
    if (!wide_from_utf8(std::string_view(name).substr(npipe::kPipePrefix.size()), &tail)) return platform::kInvalidName;
    if (kHostPipePrefix.size() + tail.size() > kHostPipePathLimit) return platform::kFilenameExceedsRange;
    *path = std::wstring(kHostPipePrefix) + tail;
    return platform::kNoError;
}

std::uint32_t create_pipe(const std::wstring& path, std::uint32_t out_buffer, std::uint32_t in_buffer, Handle* pipe)
{
    OwnerOnly security;
    if (!security.build()) return code_from_win32(GetLastError(), platform::kAccessDenied);
    // One first instance keeps the name to one server and the pipe to one client.
    HANDLE h = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                out_buffer, in_buffer, 0, security.attributes());
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        // The host refuses a second first instance with access denied: the name is taken.
        if (err == ERROR_ACCESS_DENIED || err == ERROR_PIPE_BUSY) return platform::kPipeBusy;
        return code_from_win32(err, platform::kOpenFailed);
    }
    // Wine ignores the first-instance flag when the holder allows more
    // instances. So the name is ours only when this is its one instance and
    // no other can be added.
    DWORD instances = 0, max_instances = 0;
    std::uint32_t code = platform::kNoError;
    if (!GetNamedPipeHandleStateW(h, nullptr, &instances, nullptr, nullptr, nullptr, 0) ||
        !GetNamedPipeInfo(h, nullptr, nullptr, nullptr, &max_instances))
        code = code_from_win32(GetLastError(), platform::kOpenFailed);
    else if (instances != 1 || max_instances != 1)
        code = platform::kPipeBusy;
    if (code != platform::kNoError) {
        CloseHandle(h);
        return code;
    }
    *pipe = h;
    return platform::kNoError;
}

std::uint32_t connect_pipe(Handle pipe)
{
    if (ConnectNamedPipe(pipe, nullptr)) return platform::kNoError;
    DWORD err = GetLastError();
    if (err == ERROR_PIPE_CONNECTED) return platform::kNoError;
    return code_from_win32(err, platform::kGeneralFailure);
}

std::uint32_t open_pipe(const std::wstring& path, Handle* pipe)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h == INVALID_HANDLE_VALUE) return code_from_win32(GetLastError(), platform::kOpenFailed);
    // Nothing is written before the handle is known to be a pipe of this user's.
    std::uint32_t code = GetFileType(h) == FILE_TYPE_PIPE ? check_owner(h) : platform::kOpenFailed;
    if (code != platform::kNoError) {
        CloseHandle(h);
        return code;
    }
    *pipe = h;
    return platform::kNoError;
}

}  // namespace win32
