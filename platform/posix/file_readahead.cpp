/*
 * Serves small sequential reads from a block read in advance, so that many of them cost one read
 * of the file. attach() ties a descriptor to a free slot, and read() uses up that slot's block
 * before it goes to the file again. Meanwhile the file's own position is ahead of the caller's by
 * what unread() reports, until drop() discards it.
 */
#include "file_readahead.h"

#include "plain_io.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

namespace os2::readahead {
namespace {

struct Ahead {
    int fd = -1;
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t pos = 0;
    std::size_t len = 0;
};

// A program sends one file at a time; a few slots are plenty, and a file
// without one is simply read directly.
std::array<Ahead, 4> slots;

Ahead* find(int fd)
{
    for (Ahead& a : slots)
        if (a.fd == fd) return &a;
    return nullptr;
}

}  // namespace

void attach(int fd)
{
    if (Ahead* free_slot = find(-1)) {
        free_slot->fd = fd;
        free_slot->pos = free_slot->len = 0;
    }
}

int read(int fd, void* buffer, std::size_t count, std::size_t* got)
{
    Ahead* a = find(fd);
    // A free slot's fd is -1, so find(-1) can match one; the second test keeps such a descriptor
    // out of it.
    if (a == nullptr || fd < 0) return platform::posix::read_full(fd, buffer, count, got);
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        if (a->pos < a->len) {
            std::size_t n = std::min(count - done, a->len - a->pos);
            std::memcpy(out + done, a->bytes.get() + a->pos, n);
            a->pos += n;
            done += n;
            continue;
        }
        std::size_t n = 0;
        int err;
        // The block is empty here, so a large remainder can go straight into the caller's buffer
        // without a copy.
        if (count - done >= kBytes) {
            err = platform::posix::read_full(fd, out + done, count - done, &n);
            done += n;
            if (err != 0 || n == 0) {
                *got = done;
                return err;
            }
            continue;
        }
        // Without memory for the buffer, every read goes to the file directly.
        if (!a->bytes) a->bytes.reset(new (std::nothrow) unsigned char[kBytes]);
        if (!a->bytes) {
            err = platform::posix::read_full(fd, out + done, count - done, &n);
            *got = done + n;
            return err;
        }
        err = platform::posix::read_full(fd, a->bytes.get(), kBytes, &n);
        a->pos = 0;
        a->len = n;
        // Bytes that came before an error stay in the slot for the next read.
        if (err != 0 || n == 0) {
            *got = done;
            return err;
        }
    }
    *got = done;
    return 0;
}

std::size_t unread(int fd)
{
    Ahead* a = find(fd);
    return a == nullptr || fd < 0 ? 0 : a->len - a->pos;
}

// The slot stays attached: the next read starts at the file's current position.
void drop(int fd)
{
    if (Ahead* a = find(fd); a != nullptr && fd >= 0) a->pos = a->len = 0;
}

}  // namespace os2::readahead
