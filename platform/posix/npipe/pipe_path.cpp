/*
 * Turns a pipe name into its socket and lock paths by string work alone; the encoding and the hash
 * fallback both start from the same lowered tail, so names differing only in letter case meet
 * either way.
 */
#include "pipe_path.h"

#include "npipe_errors.h"

#include <cerrno>
#include <cstdint>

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
        // Unsigned first: where char is signed, a byte of 0x80 or more would be sign-extended and
        // flip the hash's upper bits too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string hex(std::uint64_t value, int digits)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out(static_cast<std::size_t>(digits), '0');
    // Filled from the last digit back, lowest four bits first: 0x5C in two digits puts down 'C',
    // then '5'.
    for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    return out;
}

std::string lowered_tail(std::string_view name)
{
    std::string tail(name.substr(kPipePrefix.size()));
    for (char& c : tail) c = to_lower_ascii(c);
    return tail;
}

}  // namespace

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

    std::string base = std::string(dir) + '/' + encode_pipe_name(name);
    if (base.size() + kSocketSuffix.size() > kSocketPathRoom) {
        base = std::string(dir) + "/#" + hex(fnv1a64(lowered_tail(name)), 16);
        // The hashed form adds 18 characters to the directory and the suffix 5, so a directory of
        // 84 just fits the 107 and one of 85 fails, with `out` untouched.
        if (base.size() + kSocketSuffix.size() > kSocketPathRoom) return ENAMETOOLONG;
    }
    out->socket_path = base + std::string(kSocketSuffix);
    out->lock_path = base + std::string(kLockSuffix);
    return 0;
}

}  // namespace npipe
