// The stack the layer's signal handlers run on.
//
// What must hold: a SIGSEGV can come from the stack running out, where a
// handler on it could not even start. So every handler the layer installs
// asks for this stack (SA_ONSTACK). A stack the process already keeps is
// left as it is. Untouched, the stack costs no memory.
#pragma once

namespace platform::posix {

void give_handlers_a_stack();

}  // namespace platform::posix
