// What each program's runtime does first on this host, before any
// constructor runs: standard input, output and error are made sure to be
// open, so that no file, socket or pipe the program opens later can take one
// of their numbers and receive its report lines or be mistaken for its input.
#pragma once

namespace platform::posix {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Called
// from a .preinit_array entry of each runtime, with the arguments of main.
void open_standard_descriptors(int argc, char** argv, char** envp);

// A descriptor that took a standard descriptor's number all the same (one
// closed again since the start) moves above them, close-on-exec, so it is
// never mistaken for input or output. 0, or an errno with *fd closed and -1.
int move_above_standard_descriptors(int* fd);

}  // namespace platform::posix
