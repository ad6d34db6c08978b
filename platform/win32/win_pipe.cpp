// The host's named pipes, for both surfaces.
#include "win_host.h"

#include "error_codes.h"
#include "pipe_name.h"
#include "win_errors.h"

#include <windows.h>

#include <memory>
#include <string_view>

namespace win32 {
namespace {

constexpr std::string_view kHostPipePrefix = "\\\\.\\pipe\\";
constexpr std::size_t kHostPipePathLimit = 256;

// A security descriptor that lets this process's user alone reach the pipe;
// the host's default would let other accounts open it for reading.
class OwnerOnly {
public:
    bool build()
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_ = std::make_unique<unsigned char[]>(size);
        bool ok = size > 0 && GetTokenInformation(token, TokenUser, user_.get(), size, &size);
        CloseHandle(token);
        if (!ok) return false;
        PSID sid = reinterpret_cast<TOKEN_USER*>(user_.get())->User.Sid;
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
    std::unique_ptr<unsigned char[]> user_;
    std::unique_ptr<unsigned char[]> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

std::uint32_t pipe_path(const char* name, std::string* path)
{
    if (name == nullptr || !npipe::is_pipe_name(name)) return platform::kPathNotFound;
    std::string_view tail = std::string_view(name).substr(npipe::kPipePrefix.size());
    for (char c : tail) {
        if (static_cast<unsigned char>(c) < 0x20) return platform::kInvalidName;
    }
    if (kHostPipePrefix.size() + tail.size() > kHostPipePathLimit) return platform::kFilenameExceedsRange;
    *path = std::string(kHostPipePrefix) + std::string(tail);
    return platform::kNoError;
}

std::uint32_t create_pipe(const std::string& path, std::uint32_t out_buffer, std::uint32_t in_buffer, Handle* pipe)
{
    OwnerOnly security;
    if (!security.build()) return code_from_win32(GetLastError(), platform::kAccessDenied);
    // The first-instance rule and a single instance keep the name to one
    // live server, and the pipe to one client.
    HANDLE h = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                out_buffer, in_buffer, 0, security.attributes());
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        // The host refuses a second first instance with access denied: the name is taken.
        if (err == ERROR_ACCESS_DENIED || err == ERROR_PIPE_BUSY) return platform::kPipeBusy;
        return code_from_win32(err, platform::kOpenFailed);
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

std::uint32_t open_pipe(const std::string& path, Handle* pipe)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h == INVALID_HANDLE_VALUE) return code_from_win32(GetLastError(), platform::kOpenFailed);
    *pipe = h;
    return platform::kNoError;
}

}  // namespace win32
