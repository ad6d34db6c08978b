#include "plain_io.h"

#include <unistd.h>

#include <cerrno>

namespace platform::posix {
namespace {

// Calls `call(offset, left)` until `count` bytes have moved, or a call fails.
// A call that moves nothing gives `on_nothing`.
template <typename Call>
int move_all(std::size_t count, std::size_t* moved, int on_nothing, Call call)
{
    std::size_t done = 0;
    int err = 0;
    while (done < count) {
        ssize_t n = call(done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            err = n == 0 ? on_nothing : errno;
            break;
        }
    }
    *moved = done;
    return err;
}

}  // namespace

int read_full(int fd, void* buffer, std::size_t count, std::size_t* got)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    int err = move_all(count, got, 0, [&](std::size_t at, std::size_t left) { return ::read(fd, bytes + at, left); });
    return err == ECONNRESET ? 0 : err;
}

// A write that takes nothing would take nothing again.
int write_full(int fd, const void* buffer, std::size_t count, std::size_t* put)
{
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    return move_all(count, put, EIO, [&](std::size_t at, std::size_t left) { return ::write(fd, bytes + at, left); });
}

}  // namespace platform::posix
