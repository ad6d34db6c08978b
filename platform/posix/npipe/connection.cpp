#include "connection.h"

#include "standard_descriptors.h"

#include <unistd.h>

#include <array>

namespace npipe::detail {
namespace {

// A process has a handful of pipe ends at most; slots never move, so a found
// record stays valid while its end is open.
std::array<Connection, 64> table;

void close_if_open(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

bool ring_switched_on()
{
    static const bool on = !platform::posix::switched_off("NPIPE_RING");
    return on;
}

Connection* add(int socket_fd, bool server_end)
{
    for (Connection& c : table) {
        if (c.socket_fd < 0) {
            c = Connection{};
            c.socket_fd = socket_fd;
            c.server_end = server_end;
            return &c;
        }
    }
    return nullptr;
}

Connection* find(int socket_fd)
{
    if (socket_fd < 0) return nullptr;
    for (Connection& c : table) {
        if (c.socket_fd == socket_fd) return &c;
    }
    return nullptr;
}

void remove(int socket_fd)
{
    for (Connection& c : table) {
        if (c.socket_fd != socket_fd) continue;
        close_if_open(c.offered_memfd);
        c.ring.reset();
        close_if_open(c.socket_fd);
        c = Connection{};
        return;
    }
    if (socket_fd >= 0) ::close(socket_fd);
}

}  // namespace npipe::detail
