// The open() flags every host's DOS library takes.
#pragma once

#include "dos.h"

namespace dos {

inline constexpr int kAccessMask = 0x0003;

// One of the three access modes, in text or binary mode. The flags that
// would create, truncate or append are refused (87) on any path: the client
// opens only a pipe that exists, and this library makes, empties and
// extends no file.
constexpr bool open_flags_supported(int oflag)
{
    return (oflag & kAccessMask) != kAccessMask && (oflag & (O_CREAT | O_TRUNC | O_EXCL | O_APPEND)) == 0;
}

}  // namespace dos
