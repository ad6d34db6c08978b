// One turn of a waiting loop. The hint spends less power and leaves the core
// to its other hardware thread.
#pragma once

namespace platform::posix {

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield" ::: "memory");
#endif
}

}  // namespace platform::posix
