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

// Grows the stack, now, by what the deepest of the layer's calls that run
// with signals blocked needs (the create of a pipe's files, the C library's
// process spawn): a stack that runs out in there would end the process with
// no handler to remove the pipe's files, so it runs out here instead, where
// the handler can. Called just before such a call.
void reserve_stack();

// Whether the environment variable `name` is "off": the switches that turn
// a speed mechanism of the layer off (NPIPE_RING, NPIPE_READAHEAD), so that
// the plain path beneath it stays tested and can be measured beside it.
bool switched_off(const char* name);

}  // namespace platform::posix
