#include "stack_reserve.h"

#include <cstddef>

namespace platform::posix {
namespace {

// Enough for the session start's and the create's deepest frames with room to spare;
// more would end, at the create, programs run under a stack limit of about
// 32 KiB that now work.
constexpr std::size_t kStackReserveBytes = 8 * 1024;

}  // namespace

__attribute__((noinline)) void reserve_stack()
{
    volatile unsigned char reserve[kStackReserveBytes];
    // From the top down, a part of a page at a time, as the stack grows.
    for (std::size_t at = sizeof(reserve); at > 0; at -= 1024) reserve[at - 1] = 0;
    reserve[0] = 0;
}

}  // namespace platform::posix
