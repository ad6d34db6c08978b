#include "standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::posix {

void open_standard_descriptors(int, char**, char**)
{
    // In order, so each open takes the lowest free number, the one found closed.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        int opened = open("/dev/null", O_RDWR | O_NOCTTY);
        // Without /dev/null (a bare chroot), an O_PATH descriptor holds the
        // number just as well.
        if (opened < 0) opened = open("/", O_PATH);
        // Nothing can be reported yet. Going on would hand the number to
        // whatever the program opens next.
        if (opened != fd) _exit(255);
    }
}

int move_above_standard_descriptors(int* fd)
{
    if (*fd > STDERR_FILENO) return 0;
    int moved = fcntl(*fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int err = moved < 0 ? errno : 0;
    close(*fd);
    *fd = moved;
    return err;
}

}  // namespace platform::posix
