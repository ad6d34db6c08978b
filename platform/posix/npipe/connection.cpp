#include "connection.h"

#include "switches.h"

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace npipe::detail {
namespace {

// A process has a handful of pipe ends at most. Slots never move, so a found
// record stays valid while its end is open.
constexpr std::size_t kSlots = 64;
std::array<Connection, kSlots> table;

// Every read and write, a file's too, asks whether its descriptor is a pipe
// end. For small descriptors one load answers, not a look at every slot.
// Holds slot + 1 by descriptor, or 0 for none.
constexpr int kIndexedDescriptors = 1024;
std::array<std::uint8_t, kIndexedDescriptors> slot_of{};
static_assert(kSlots < 255);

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
    for (std::size_t i = 0; i < kSlots; ++i) {
        Connection& c = table[i];
        if (c.socket_fd < 0) {
            c = Connection{};
            c.socket_fd = socket_fd;
            c.server_end = server_end;
            if (socket_fd >= 0 && socket_fd < kIndexedDescriptors) slot_of[socket_fd] = static_cast<std::uint8_t>(i + 1);
            return &c;
        }
    }
    return nullptr;
}

Connection* find(int socket_fd)
{
    if (socket_fd < 0) return nullptr;
    if (socket_fd < kIndexedDescriptors) {
        const std::uint8_t slot = slot_of[socket_fd];
        return slot == 0 ? nullptr : &table[slot - 1];
    }
    for (Connection& c : table) {
        if (c.socket_fd == socket_fd) return &c;
    }
    return nullptr;
}

void remove(int socket_fd)
{
    if (socket_fd < 0) return;  // a free slot's number: no end's
    for (Connection& c : table) {
        if (c.socket_fd != socket_fd) continue;
        close_if_open(c.offered_memfd);
        for (int i = 0; i < c.offered_count; ++i) close_if_open(c.offered[i]);
        c.ring.reset();
        if (socket_fd < kIndexedDescriptors) slot_of[socket_fd] = 0;
        close_if_open(c.socket_fd);
        c = Connection{};
        return;
    }
    ::close(socket_fd);
}

}  // namespace npipe::detail
