#include "pipe_name.h"

#include "npipe.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace npipe {
namespace {

char to_lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool stands_for_itself(char c, bool first)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           (c == '.' && !first);
}

std::uint64_t fnv1a64(std::string_view bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string hex(std::uint64_t value, int digits)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    return out;
}

std::string lowered_tail(std::string_view name)
{
    std::string tail(name.substr(kPipePrefix.size()));
    for (char& c : tail) c = to_lower_ascii(c);
    return tail;
}

// A directory we may trust: a real directory (not a link), ours, closed to others.
bool is_private_directory(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

bool is_pipe_name(std::string_view name)
{
    if (name.size() <= kPipePrefix.size() || name.size() > kMaxPipeNameLength) return false;
    for (std::size_t i = 0; i < kPipePrefix.size(); ++i) {
        char c = name[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != kPipePrefix[i]) return false;
    }
    return name.find('\0') == std::string_view::npos;
}

std::string encode_pipe_name(std::string_view name)
{
    std::string tail = lowered_tail(name);
    std::string out;
    out.reserve(tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (stands_for_itself(tail[i], i == 0)) {
            out += tail[i];
        } else {
            out += '%';
            out += hex(static_cast<unsigned char>(tail[i]), 2);
        }
    }
    return out;
}

int map_pipe_name(std::string_view dir, std::string_view name, Endpoint* out)
{
    if (!is_pipe_name(name)) return kNotAPipeName;
    static constexpr std::string_view kSocketSuffix = ".sock";
    static constexpr std::string_view kLockSuffix = ".lock";
    constexpr std::size_t kSocketPathRoom = sizeof(sockaddr_un::sun_path) - 1;

    std::string base = std::string(dir) + '/' + encode_pipe_name(name);
    if (base.size() + kSocketSuffix.size() > kSocketPathRoom) {
        base = std::string(dir) + "/#" + hex(fnv1a64(lowered_tail(name)), 16);
        if (base.size() + kSocketSuffix.size() > kSocketPathRoom) return ENAMETOOLONG;
    }
    out->socket_path = base + std::string(kSocketSuffix);
    out->lock_path = base + std::string(kLockSuffix);
    return 0;
}

int pipe_directory(bool create, std::string* dir)
{
    std::string path;
    struct stat st {};
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && lstat(runtime, &st) == 0 && is_private_directory(st)) {
        path = std::string(runtime) + "/npipe";
    } else {
        path = "/tmp/npipe-" + std::to_string(geteuid());
    }
    if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (lstat(path.c_str(), &st) != 0) return errno;
    if (!is_private_directory(st)) return kUnsafeDirectory;
    *dir = std::move(path);
    return 0;
}

}  // namespace npipe
