// Environment switches that turn a speed mechanism off.
// NPIPE_RING=off: the socket carries all. NPIPE_READAHEAD=off: every file
// read goes direct. The plain path beneath each stays tested and measurable.
#pragma once

namespace platform::posix {

bool switched_off(const char* name);

}  // namespace platform::posix
