// Room on the stack for the layer's calls that run with every signal held.
#pragma once

namespace platform::posix {

// Grows the stack now by what the deepest such call needs: the create of a
// pipe's files, or a session's start, which borrows this stack.
// Running out inside one would end the process with no handler to remove
// the pipe's files. So it runs out here instead, where the handler can.
// Called just before such a call.
void reserve_stack();

}  // namespace platform::posix
