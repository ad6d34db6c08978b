// Room on the stack for the layer's calls that run with every signal held.
#pragma once

namespace platform::posix {

// Grows the stack, now, by what the deepest of the layer's calls that run
// with signals held needs (the create of a pipe's files, the start of a
// session's process, which borrows this stack): a stack that runs out in
// there would end the process with
// no handler to remove the pipe's files, so it runs out here instead, where
// the handler can. Called just before such a call.
void reserve_stack();

}  // namespace platform::posix
