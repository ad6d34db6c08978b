// The processor's hint for one turn of a waiting loop: the loop spends less
// and leaves the core to the other hardware thread while it looks again.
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
