// Read-ahead for files opened read-only. One host read fetches many of the
// program's reads, each then served from memory. A file that shrinks still
// shows as a short read at its new end.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace platform::posix::readahead {

inline constexpr std::size_t kFillBytes = 64 * 1024;

// `size` is the file's at its open: a large one is read ahead by a thread.
void attach(int fd, unsigned long long size);
// Reads `count` bytes or up to the end of the file; 0 or an errno value.
int read(int fd, void* buffer, std::size_t count, std::size_t* got);
// Bytes fetched but not yet handed out. The host's file position is that far
// ahead of the program's. Dropped by a seek.
std::size_t unread(int fd);
void drop(int fd);

// What this process's read-ahead has done, for the tests that guard it.
struct Counts {
    unsigned long long fills;            // 64 KiB reads by the program's own thread; none for a
                                         // file that one read takes whole
    unsigned long long threads_started;  // readers ahead on a thread (file_filler.h)
    unsigned long long parts_handed_out; // of the parts those threads read
    unsigned long long buffers_refused;  // fill buffers asked for and not had
};
Counts counts();

}  // namespace platform::posix::readahead
