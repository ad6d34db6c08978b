// A file held by an O_PATH descriptor, which neither reads it nor opens a
// device. Its name under /proc reaches that very file again. So the file
// looked at is the one opened, whatever is swapped in at the path.
#pragma once

#include <sys/stat.h>

namespace platform::posix {

inline bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct PinnedFile {
    int fd = -1;           // the O_PATH descriptor; its owner closes it
    struct stat looked {}; // what it is
    char through[32] = {}; // /proc/self/fd/<fd>
};

// 0 or an errno value.
int pin_file(const char* path, int flags, PinnedFile* pinned);

// False without /proc, or where another file stands there.
bool reaches_pinned(const PinnedFile& pinned);

}  // namespace platform::posix
