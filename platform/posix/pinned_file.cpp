/*
 * Opens a path once as a bare handle, records what stands there, and later checks that the
 * handle's /proc name still leads to the same device and inode.
 */
#include "pinned_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform::posix {

int pin_file(const char* path, int flags, PinnedFile* pinned)
{
    pinned->fd = open(path, O_PATH | O_CLOEXEC | flags);
    if (pinned->fd < 0) return errno;
    if (fstat(pinned->fd, &pinned->looked) != 0) {
        // close() may change errno, so the cause is saved first.
        int err = errno;
        close(pinned->fd);
        pinned->fd = -1;
        return err;
    }
    std::snprintf(pinned->through, sizeof(pinned->through), "/proc/self/fd/%d", pinned->fd);
    return 0;
}

bool reaches_pinned(const PinnedFile& pinned)
{
    struct stat reached {};
    return stat(pinned.through, &reached) == 0 && same_file(reached, pinned.looked);
}

}  // namespace platform::posix
