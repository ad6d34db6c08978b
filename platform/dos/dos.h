// The DOS C library surface that the client is written against: handle-based
// open, read and write with DOS flag values, a millisecond clock with the DOS
// clock's 10 ms steps, and text-mode standard output. Programs include this
// in place of the host's <stdio.h>, <fcntl.h>, <io.h> and <time.h> and use
// the names through `using namespace dos`.
//
// Only this header's own declarations may be visible to such a program: the
// host's <fcntl.h>, <unistd.h> or <stdio.h> would clash with them.
#pragma once

#include <cstdint>
// A host C library may have an error variable of this name, as a macro of
// its <stdlib.h>; included first, so that the DOS library's below is the one
// a program sees whichever headers it includes after this one.
#include <cstdlib>
#undef _doserrno

namespace dos {

// open() flags, as the DOS library numbers them.
inline constexpr int O_RDONLY = 0x0000;
inline constexpr int O_WRONLY = 0x0001;
inline constexpr int O_RDWR = 0x0002;
inline constexpr int O_APPEND = 0x0008;
inline constexpr int O_CREAT = 0x0100;
inline constexpr int O_TRUNC = 0x0200;
inline constexpr int O_EXCL = 0x0400;
inline constexpr int O_TEXT = 0x4000;
inline constexpr int O_BINARY = 0x8000;

// open() permission argument; it matters only when the open creates a file.
inline constexpr int S_IWRITE = 0x0080;
inline constexpr int S_IREAD = 0x0100;

// The DOS error code of the last failed call (2 no such file or pipe, 3 path
// not found, 4 too many open files, 5 access denied, 109 broken pipe,
// 231 pipe busy).
extern int _doserrno;

// Opens the named pipe of that name when `path` is a pipe name (it begins
// with \PIPE\ in any letter case), or else an existing file. On Linux that
// file is a device, a FIFO or the like, never one that holds data: a regular
// file, a directory or a disk is refused untouched (3), and so are the flags
// that create, truncate or append (87). Returns a handle above zero, or -1
// with _doserrno set.
// Bytes are never translated: O_TEXT reads and writes as O_BINARY does.
int open(const char* path, int oflag, int pmode);

// One read of `count` bytes: on a pipe it returns only with the full count
// or at the pipe's end. Returns the count read (0 at the end), or -1.
int read(int handle, void* buffer, unsigned count);

// One write of `count` bytes: it takes all of them or fails. Returns the
// count written, or -1 (a pipe whose reader has gone: _doserrno 109).
int write(int handle, const void* buffer, unsigned count);

// Milliseconds since the program started, in the DOS clock's 10 ms steps.
std::int32_t clock();

// Formatted printing to standard output in text mode: each line feed goes
// out as a carriage return and a line feed, and every call's text is written
// out whole before it returns.
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dos
