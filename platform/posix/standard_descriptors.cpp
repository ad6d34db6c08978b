#include "standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::posix {

void open_standard_descriptors(int, char**, char**)
{
    // In order, so that each open takes the lowest free number: the very one
    // found closed.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        int opened = open("/dev/null", O_RDWR | O_NOCTTY);
        // Without /dev/null (a bare chroot), a descriptor that can neither be
        // read nor written holds the number just as well.
        if (opened < 0) opened = open("/", O_PATH);
        // Nothing can be reported yet, and going on would hand the number to
        // whatever the program opens next.
        if (opened != fd) _exit(255);
    }
}

}  // namespace platform::posix
