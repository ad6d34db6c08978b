// readahead_short_of_memory: reads a file through the read-ahead in a process
// whose address space has no room left, as under a tight `ulimit -v`, and
// prints what it read and what the read-ahead counted. A process of its own,
// so that no earlier read-ahead in it holds a buffer already.
#include "file_readahead.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Past a MiB, ending in a part of a block.
constexpr std::size_t kFileBytes = (1u << 20) + 4321;
constexpr std::size_t kBlock = 8192;

unsigned char byte_at(std::size_t i) { return static_cast<unsigned char>(i * 13 + (i >> 16)); }

// The stack grows now, while there is room: under the limit a growth would be a SIGSEGV.
[[gnu::noinline]] void grow_stack()
{
    volatile unsigned char room[256 * 1024];
    for (std::size_t i = 0; i < sizeof(room); i += 4096) room[i] = 0;
}

// This process's address space in bytes, read without an allocation.
long mapped_bytes()
{
    int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[128] = {};
    ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (n <= 0) return -1;
    return std::strtol(text, nullptr, 10) * sysconf(_SC_PAGESIZE);
}

}  // namespace

int main()
{
    int fd = memfd_create("short-of-memory", MFD_CLOEXEC);
    std::vector<unsigned char> bytes(kFileBytes);
    for (std::size_t i = 0; i < kFileBytes; ++i) bytes[i] = byte_at(i);
    if (fd < 0 || write(fd, bytes.data(), kFileBytes) != static_cast<ssize_t>(kFileBytes) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        std::perror("readahead_short_of_memory: file");
        return 125;
    }
    std::vector<void*> hoard;
    hoard.reserve(1 << 16);
    grow_stack();
    static unsigned char block[kBlock];

    rlimit before {};
    getrlimit(RLIMIT_AS, &before);
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(mapped_bytes());
    if (mapped_bytes() <= 0 || setrlimit(RLIMIT_AS, &tight) != 0) {
        std::perror("readahead_short_of_memory: limit");
        return 125;
    }
    // What the heap still has free is taken first, so that the read-ahead's
    // buffer cannot come from it.
    while (hoard.size() < hoard.capacity()) {
        void* p = std::malloc(platform::posix::readahead::kFillBytes);
        if (p == nullptr) break;
        hoard.push_back(p);
    }
    const bool short_of_memory = hoard.size() < hoard.capacity();

    const platform::posix::readahead::Counts was = platform::posix::readahead::counts();
    platform::posix::readahead::attach(fd, kFileBytes);
    std::size_t read_in_all = 0;
    bool intact = true;
    int err = 0;
    for (;;) {
        std::size_t got = 0;
        err = platform::posix::readahead::read(fd, block, sizeof(block), &got);
        for (std::size_t i = 0; i < got; ++i) intact = intact && block[i] == byte_at(read_in_all + i);
        read_in_all += got;
        if (err != 0 || got < sizeof(block)) break;
    }
    platform::posix::readahead::drop(fd);
    const platform::posix::readahead::Counts is = platform::posix::readahead::counts();

    setrlimit(RLIMIT_AS, &before);
    for (void* p : hoard) std::free(p);
    if (!short_of_memory) {
        std::fprintf(stderr, "readahead_short_of_memory: the heap never ran out\n");
        return 125;
    }
    std::printf("read %zu of %zu bytes (error %d), %s; fills %llu, buffers refused %llu\n", read_in_all, kFileBytes,
                err, intact ? "intact" : "not intact", is.fills - was.fills, is.buffers_refused - was.buffers_refused);
    return 0;
}
