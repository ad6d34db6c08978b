/*
 * Gives the calling thread an alternate signal stack if it has none.
 */
#include "signal_stack.h"

#include <signal.h>

namespace platform::posix {

void give_handlers_a_stack()
{
    // Static, because handlers run on it after this returns.
    alignas(64) static unsigned char stack[64 * 1024];
    stack_t current {};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
    stack_t own {};
    own.ss_sp = stack;
    own.ss_size = sizeof(stack);
    sigaltstack(&own, nullptr);
}

}  // namespace platform::posix
