// Sleeping on a 32-bit word until another thread or process changes it.
// The ring and the read-ahead wait with it; neither holds a lock.
// A sleep is only a pause. Every caller looks at the word again after it,
// however it ended.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace platform::posix {

// The kernel looks up a word private to this process faster.
enum class FutexScope { kShared, kThisProcess };

// Sleeps while *word holds `expected`, for under a second (0: no limit).
// True only when the whole time passed.
inline bool futex_wait(std::atomic<std::uint32_t>* word, std::uint32_t expected, long nanoseconds, FutexScope scope)
{
    // The raw call takes the kernel's two longs. The C library's timespec has
    // a 64-bit time_t on a 32-bit host built for 2038.
    struct {
        long sec;
        long nsec;
    } timeout{0, nanoseconds};
    const int op = scope == FutexScope::kShared ? FUTEX_WAIT : FUTEX_WAIT_PRIVATE;
    return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, expected,
                   nanoseconds > 0 ? &timeout : nullptr, nullptr, 0) != 0 &&
           errno == ETIMEDOUT;
}

inline void futex_wake(std::atomic<std::uint32_t>* word, FutexScope scope)
{
    const int op = scope == FutexScope::kShared ? FUTEX_WAKE : FUTEX_WAKE_PRIVATE;
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, 1, nullptr, nullptr, 0);
}

}  // namespace platform::posix
