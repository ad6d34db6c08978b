// The switches that turn a speed mechanism of the layer off, from the
// environment: NPIPE_RING=off (the socket carries all) and
// NPIPE_READAHEAD=off (every file read goes direct), so that the plain path
// beneath each stays tested and can be measured beside it.
#pragma once

namespace platform::posix {

// Whether the environment variable `name` is "off".
bool switched_off(const char* name);

}  // namespace platform::posix
