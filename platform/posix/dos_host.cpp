#include "dos_host.h"

#include "standard_descriptors.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace dos::host {
namespace {

// First of all, as the DOS runtime's start-up finds its standard handles
// open: before any constructor of the program or its libraries.
[[gnu::used, gnu::section(".preinit_array")]] void (*const standard_descriptors_first)(int, char**, char**) =
    platform::posix::open_standard_descriptors;

// Set before main, as the DOS runtime's start-up does its own setup: a
// report line whose reader has gone is lost, and the program goes on to end
// as it would have, instead of being ended by SIGPIPE.
const bool broken_pipe_ignored = [] {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return sigaction(SIGPIPE, &ignore, nullptr) == 0;
}();

}  // namespace

int keep_above_zero(int* handle)
{
    if (*handle != 0) return 0;
    int moved = fcntl(*handle, F_DUPFD_CLOEXEC, 3);
    int err = moved < 0 ? errno : 0;
    close(*handle);
    if (err != 0) return err;
    *handle = moved;
    return 0;
}

int open_file(const char* path, const FileOpen& how, int* handle)
{
    int flags = O_CLOEXEC | O_NOCTTY;
    flags |= how.read && how.write ? O_RDWR : how.write ? O_WRONLY : O_RDONLY;
    if (how.create) flags |= O_CREAT;
    if (how.truncate) flags |= O_TRUNC;
    if (how.exclusive) flags |= O_EXCL;
    if (how.append) flags |= O_APPEND;
    int fd = ::open(path, flags, how.read_only_when_created ? 0444 : 0666);
    if (fd < 0) return errno;
    if (int err = keep_above_zero(&fd); err != 0) return err;
    *handle = fd;
    return 0;
}

std::uint64_t monotonic_ms()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace dos::host
