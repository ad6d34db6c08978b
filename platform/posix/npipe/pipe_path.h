// Where a pipe name lives in the file system on Linux.
//
// The part of the name after \PIPE\ is lower-cased (ASCII) and encoded byte
// by byte. a-z, 0-9, '_', '-' and a '.' that is not the first byte stand for
// themselves. Every other byte becomes %XX (upper-case hex).
// So no name can produce '/', "." or "..". Two names share a file only when
// they differ in letter case alone.
// When the path would not fit a socket address, the encoding becomes '#' and
// the 64-bit FNV-1a hash of the lower-cased part, in 16 upper-case hex digits.
// No encoding holds a '#'.
//
//   \PIPE\Test      -> <dir>/test.sock    (lock: <dir>/test.lock)
//   \PIPE\A\B c     -> <dir>/a%5Cb%20c.sock
//
// <dir> is $XDG_RUNTIME_DIR/npipe when that is this user's alone, else
// /tmp/npipe-<uid>. It is made with mode 0700. It is refused when it is a
// symbolic link, belongs to someone else or is open to others.
#pragma once

#include "pipe_name.h"

#include <string>
#include <string_view>

namespace npipe {

// The longest path a Unix socket address holds, without its zero byte.
inline constexpr std::size_t kSocketPathRoom = 107;

// Without directory or suffix.
std::string encode_pipe_name(std::string_view name);

struct Endpoint {
    std::string socket_path;
    std::string lock_path;
};

// 0, kNotAPipeName, or ENAMETOOLONG when `dir` itself is too long for a
// socket address.
int map_pipe_name(std::string_view dir, std::string_view name, Endpoint* out);

}  // namespace npipe
