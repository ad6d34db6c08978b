#include "connection.h"

#include "switches.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace npipe::detail {
namespace {

// A process has a handful of pipe ends at most. Slots never move, so a found
// record stays valid while its end is open.
constexpr std::size_t kSlots = 64;

// At the process's end only the slots ever used are let go: an end still
// open there lets its ring go, which wakes a peer asleep on it. Destroying
// every slot had read all 64 records, some 80 cache lines, cold by then.
// What a record still holds beyond its ring stays reachable until the
// kernel takes it back.
class Table {
public:
    constexpr Table() : slots_{} {}
    ~Table()
    {
        for (std::size_t i = 0; i < used_; ++i) slots_[i].ring.reset();
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    Connection& operator[](std::size_t i) { return slots_[i]; }
    Connection* begin() { return slots_.data(); }
    Connection* end() { return slots_.data() + used_; }
    void note_used(std::size_t i) { used_ = std::max(used_, i + 1); }

private:
    union {
        std::array<Connection, kSlots> slots_;
    };
    std::size_t used_ = 0;  // slots from the first that were ever taken
};
constinit Table table;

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
            table.note_used(i);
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
