#include "dos_host.h"

#include "file_size_signal.h"
#include "host_clock.h"
#include "npipe.h"
#include "plain_io.h"
#include "runtime_host.h"
#include "standard_descriptors.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dos::host {
namespace {

// The DOS runtime's start-up finds its standard handles open. So this runs
// before any constructor of the program or its libraries.
[[gnu::used, gnu::section(".preinit_array")]] void (*const standard_descriptors_first)(int, char**, char**) =
    platform::posix::open_standard_descriptors;

// Set up before main. A line whose reader has gone, or that a file-size
// limit stops, is lost. The program goes on instead of ending by a signal.
const bool broken_pipe_ignored = [] {
    platform::posix::take_file_size_signal();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return sigaction(SIGPIPE, &ignore, nullptr) == 0;
}();

// A regular file, a directory or a disk holds a user's data.
bool holds_data(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode) || S_ISBLK(mode); }

}  // namespace

int open_device(const char* path, bool read, bool write, int* handle)
{
    struct stat st {};
    if (stat(path, &st) != 0) return errno;
    if (holds_data(st.st_mode)) return npipe::kNotAPipeName;
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    int fd = ::open(path, flags);
    if (fd < 0) return errno;
    // The path may have changed since the stat.
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (holds_data(st.st_mode))
        err = npipe::kNotAPipeName;
    // Only the open must not wait; reads and writes do, as a DOS program expects.
    else if (int now = fcntl(fd, F_GETFL); now < 0 || fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0)
        err = errno;
    if (err != 0) {
        close(fd);
        return err;
    }
    if ((err = platform::posix::move_above_standard_descriptors(&fd)) != 0) return err;
    *handle = fd;
    return 0;
}

std::uint64_t monotonic_ms() { return platform::posix::monotonic_ms(); }

// The service hands out no standard descriptor's number, so standard output
// takes the plain write.
void write_standard_output(const void* bytes, std::size_t count)
{
    std::size_t put = 0;
    platform::posix::write_full(1, bytes, count, &put);
}

}  // namespace dos::host
