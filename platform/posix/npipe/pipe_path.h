// Where a pipe name lives in the file system on Linux.
//
// The part of the name after \PIPE\ is lower-cased (ASCII) and encoded byte by
// byte: a-z, 0-9, '_', '-' and a '.' that is not the first byte stand for
// themselves; every other byte becomes %XX (upper-case hex). So no name can
// produce '/', "." or "..", and two names map to the same file only when they
// differ in letter case alone. When the socket path would not fit a socket
// address, the encoding is replaced by '#' and the 64-bit FNV-1a hash of the
// lower-cased part after \PIPE\, in 16 upper-case hex digits ('#' never
// occurs in an encoding).
//
//   \PIPE\Test      -> <dir>/test.sock    (lock: <dir>/test.lock)
//   \PIPE\A\B c     -> <dir>/a%5Cb%20c.sock
//
// <dir> is $XDG_RUNTIME_DIR/npipe when XDG_RUNTIME_DIR names a directory of
// this user's that no one else may enter, else /tmp/npipe-<uid>. It is created
// with mode 0700 and refused when it is a symbolic link, belongs to someone
// else or is open to others.
#pragma once

#include "pipe_name.h"

#include <string>
#include <string_view>

namespace npipe {

// The longest path a Unix socket address holds, without its zero byte.
inline constexpr std::size_t kSocketPathRoom = 107;

// The encoded file name (without directory or suffix) of a valid pipe name.
std::string encode_pipe_name(std::string_view name);

struct Endpoint {
    std::string socket_path;
    std::string lock_path;
};

// Maps `name` into `dir`. Returns 0, kNotAPipeName or ENAMETOOLONG (the
// directory itself is too long for a socket address).
int map_pipe_name(std::string_view dir, std::string_view name, Endpoint* out);

}  // namespace npipe
