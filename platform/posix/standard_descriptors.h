// Each runtime's first step, before any constructor runs.
// Standard input, output and error are made sure to be open. Otherwise a file
// or pipe opened later could take one of their numbers and get the report
// lines, or be read as input.
#pragma once

namespace platform::posix {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed.
// Called from each runtime's .preinit_array entry.
void open_standard_descriptors(int argc, char** argv, char** envp);

// A standard descriptor may be closed again after the start. One that took
// such a number moves above them, close-on-exec, so it is never taken for
// input or output. 0, or an errno with *fd closed and -1.
int move_above_standard_descriptors(int* fd);

}  // namespace platform::posix
