#include "stack_reserve.h"

#include <cstddef>

namespace platform::posix {
namespace {

// Enough for the deepest frames of the session start and the create.
// More would end programs that now work under a stack limit of about 32 KiB.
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
