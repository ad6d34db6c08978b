#include "plain_io.h"

#include <unistd.h>

#include <cerrno>

namespace platform::posix {

int read_full(int fd, void* buffer, std::size_t count, std::size_t* got)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    int err = 0;
    while (done < count) {
        ssize_t n = ::read(fd, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            if (errno != ECONNRESET) err = errno;
            break;
        }
    }
    *got = done;
    return err;
}

int write_full(int fd, const void* buffer, std::size_t count, std::size_t* put)
{
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    int err = 0;
    while (done < count) {
        ssize_t n = ::write(fd, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            err = EIO;  // took nothing, and would take nothing again
            break;
        } else if (errno != EINTR) {
            err = errno;
            break;
        }
    }
    *put = done;
    return err;
}

}  // namespace platform::posix
