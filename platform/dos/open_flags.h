// The open() flags every host's DOS library takes.
#pragma once

#include "dos.h"

namespace dos {

inline constexpr int kAccessMask = 0x0003;

// The client opens only a pipe that exists. So this library refuses (87) the
// flags that create, truncate or append, on any path.
constexpr bool open_flags_supported(int oflag)
{
    return (oflag & kAccessMask) != kAccessMask && (oflag & (O_CREAT | O_TRUNC | O_EXCL | O_APPEND)) == 0;
}

}  // namespace dos
