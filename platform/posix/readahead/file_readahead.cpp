#include "file_readahead.h"

#include "cpu_rules.h"
#include "file_filler.h"
#include "plain_io.h"
#include "switches.h"


#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace platform::posix::readahead {
namespace {

// A file of this size or more gets a thread that reads it ahead
// (file_filler.h), from its third fill on. A smaller one loses more to the
// thread's start than it gains. Measured: 2 MiB loses 3 %, 4 MiB gains
// about 4 %, 8 MiB 12 %, 16 MiB 15-18 %.
constexpr unsigned long long kFillerFileBytes = 4ULL << 20;
constexpr unsigned kFillsBeforeFiller = 3;

struct Ahead {
    int fd = -1;
    std::unique_ptr<unsigned char[]> bytes;
    const unsigned char* at = nullptr;  // `bytes`, or the filler's part being handed out
    std::size_t pos = 0;
    std::size_t len = 0;
    unsigned long long size = 0;  // at the open
    unsigned fills = 0;
    bool filler_tried = false;
    // Asked for and not had: the rest of the file is read directly. Where
    // the address space is short, each ask costs a failed mapping.
    bool buffer_refused = false;
    Filler* filler = nullptr;
    bool holding_part = false;  // `at` is a part of the filler's, not yet given back
};

Counts counted{};

// A program sends one file at a time, so a few slots are plenty. A file
// without one is read directly.
std::array<Ahead, 4> slots;

Ahead* find(int fd)
{
    for (Ahead& a : slots)
        if (a.fd == fd) return &a;
    return nullptr;
}


void end_filler(Ahead* a)
{
    if (a->filler == nullptr) return;
    a->filler->stop();
    delete a->filler;
    a->filler = nullptr;
    a->holding_part = false;
    a->pos = a->len = 0;
}

// No thread of ours outlives the program. Its normal end waits for each
// filler to finish its read. A death by a signal takes them all.
void end_every_filler()
{
    for (Ahead& a : slots) end_filler(&a);
}

Filler* start_filler(int fd)
{
    static const bool ended_at_exit = std::atexit(end_every_filler) == 0;
    return ended_at_exit ? Filler::start(fd, kFillBytes) : nullptr;
}

// False when the filler has no part left: the file is then read directly again.
bool take_part(Ahead* a, int* err)
{
    if (a->holding_part) a->filler->done_with_part();
    a->holding_part = false;
    Filler::Part part = a->filler->next();
    if (part.bytes == nullptr) {
        end_filler(a);
        return false;
    }
    a->at = part.bytes;
    a->pos = 0;
    a->len = part.count;
    a->holding_part = true;
    ++counted.parts_handed_out;
    *err = part.err;
    return true;
}

}  // namespace

void attach(int fd, unsigned long long size)
{
    // NPIPE_READAHEAD=off: every read of the file goes to it directly.
    static const bool switched_off = platform::posix::switched_off("NPIPE_READAHEAD");
    if (switched_off) return;
    // A slot left by a descriptor of this number that was closed is this one's now.
    Ahead* slot = find(fd);
    if (slot == nullptr) slot = find(-1);
    if (slot == nullptr) return;
    end_filler(slot);
    slot->fd = fd;
    slot->pos = slot->len = 0;
    slot->size = size;
    slot->fills = 0;
    slot->filler_tried = false;
    slot->buffer_refused = false;
}

int read(int fd, void* buffer, std::size_t count, std::size_t* got)
{
    Ahead* a = find(fd);
    if (a == nullptr || fd < 0) return platform::posix::read_full(fd, buffer, count, got);
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        if (a->pos < a->len) {
            std::size_t n = std::min(count - done, a->len - a->pos);
            std::memcpy(out + done, a->at + a->pos, n);
            a->pos += n;
            done += n;
            continue;
        }
        std::size_t n = 0;
        int err;
        if (a->filler != nullptr) {
            // The filler owns the file's position until it ends.
            if (take_part(a, &err)) {
                if (err != 0 || a->len == 0) {
                    *got = done;
                    return err;
                }
            }
            continue;
        }
        if (count - done >= kFillBytes) {
            err = platform::posix::read_full(fd, out + done, count - done, &n);
            done += n;
            if (err != 0 || n == 0) {
                *got = done;
                return err;
            }
            continue;
        }
        // A file that this read takes whole (as sized at its open) gains
        // nothing from the buffer: it is read directly, and the buffer is
        // never made, nor its pages touched.
        if (!a->bytes && a->size <= count - done) {
            err = platform::posix::read_full(fd, out + done, count - done, &n);
            *got = done + n;
            return err;
        }
        // Without memory for the buffer, every read goes to the file directly.
        if (!a->bytes && !a->buffer_refused) {
            a->bytes.reset(new (std::nothrow) unsigned char[kFillBytes]);
            if (!a->bytes) {
                a->buffer_refused = true;
                ++counted.buffers_refused;
            }
        }
        if (!a->bytes) {
            err = platform::posix::read_full(fd, out + done, count - done, &n);
            *got = done + n;
            return err;
        }
        err = platform::posix::read_full(fd, a->bytes.get(), kFillBytes, &n);
        ++counted.fills;
        a->at = a->bytes.get();
        a->pos = 0;
        a->len = n;
        if (err != 0 || n == 0) {
            *got = done;
            return err;
        }
        // The thread starts while this fill is handed out, and reads on from
        // where it ended. Not at the first fills: the process the data goes
        // to may still be waking on a CPU the scheduler would see idle.
        if (n == kFillBytes && ++a->fills == kFillsBeforeFiller && !a->filler_tried && a->size >= kFillerFileBytes) {
            a->filler_tried = true;
            if (platform::posix::cpu_rule_here().reads_file_on_thread) a->filler = start_filler(fd);
            if (a->filler != nullptr) ++counted.threads_started;
        }
    }
    *got = done;
    return 0;
}

std::size_t unread(int fd)
{
    Ahead* a = find(fd);
    if (a == nullptr || fd < 0) return 0;
    std::size_t ahead = a->len - a->pos;
    if (a->filler != nullptr) ahead += a->filler->stop();
    return ahead;
}

void drop(int fd)
{
    Ahead* a = find(fd);
    if (a == nullptr || fd < 0) return;
    end_filler(a);
    a->pos = a->len = 0;
    a->fills = 0;
    a->filler_tried = false;
}

Counts counts() { return counted; }

}  // namespace platform::posix::readahead
