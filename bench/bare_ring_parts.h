// What the bare ring and the prototypes built on it (ring_bound) share: the
// sizes of our shape, the clock, the spin's pause, the sleep and the wake
// on a word of the ring, and where the file's parts come from.
#pragma once

#include "file_filler.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace bench::bare {

inline constexpr std::size_t kBlock = 8192;
inline constexpr std::size_t kPartBytes = 64 * 1024;
inline constexpr unsigned long long kReadAheadFileBytes = 4ULL << 20;
// About 60 us here, as ours spins before it sleeps.
inline constexpr int kSpins = 2000;
// A spinning end looks at its peer's counter only every this many pauses
// (about 1.5 us), as ours does: each look takes the line the peer stores
// to next, and between far CPUs the peer waits 165-275 ns to take it back.
inline constexpr int kPausesPerLook = 60;

inline std::uint64_t now_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

inline void relax()
{
#if defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// Sleeps while `*word` is 1, for at most 50 ms; false when that time passed.
inline bool sleep_on(std::atomic<std::uint32_t>* word)
{
    timespec limit{0, 50 * 1000 * 1000};
    long r = syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT, 1, &limit, nullptr, 0);
    return !(r != 0 && errno == ETIMEDOUT);
}

inline void wake(std::atomic<std::uint32_t>* word)
{
    if (word->exchange(0, std::memory_order_seq_cst) != 0)
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// Where the file's next 64 KiB come from: the read-ahead thread, or reads here.
class FileParts {
public:
    FileParts(int fd, bool read_ahead)
        : fd_(fd), filler_(read_ahead ? platform::posix::readahead::Filler::start(fd, kPartBytes) : nullptr)
    {
    }

    // The next part's bytes and count (0 at the end); false on an error.
    bool next(const unsigned char** bytes, std::size_t* count)
    {
        if (filler_ != nullptr) {
            if (taken_) filler_->done_with_part();
            platform::posix::readahead::Filler::Part part = filler_->next();
            taken_ = part.bytes != nullptr;
            *bytes = part.bytes;
            *count = part.bytes == nullptr ? 0 : part.count;
            return part.err == 0;
        }
        ssize_t n = read(fd_, own_, kPartBytes);
        *bytes = own_;
        *count = n > 0 ? static_cast<std::size_t>(n) : 0;
        return n >= 0;
    }

private:
    int fd_;
    platform::posix::readahead::Filler* filler_;
    bool taken_ = false;
    static inline unsigned char own_[kPartBytes];
};

}  // namespace bench::bare
