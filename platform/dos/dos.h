// The DOS C library that the client is written against. Programs include it
// in place of the host's <stdio.h>, <fcntl.h>, <io.h> and <time.h>, and use
// its names through `using namespace dos`.
// Such a program must see no host header: their names would clash.
#pragma once

#include <cstdint>
// A host's <stdlib.h> may define _doserrno as a macro. It is included first
// and undone, so a program sees the DOS library's whatever it includes next.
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

// open()'s permission argument, which matters only to a create.
inline constexpr int S_IWRITE = 0x0080;
inline constexpr int S_IREAD = 0x0100;

// The DOS error code of the last failed call, such as 2 (no such pipe),
// 109 (broken pipe) or 231 (pipe busy).
extern int _doserrno;

// Opens the named pipe when `path` begins with \PIPE\ in any letter case.
// On Linux it opens any other existing file too, but never one that holds
// data. A regular file, a directory or a disk is refused untouched (3).
// Flags that create, truncate or append are refused (87).
// Returns a handle above zero, or -1 with _doserrno set.
// O_TEXT translates no bytes; it reads and writes as O_BINARY does.
int open(const char* path, int oflag, int pmode);

// On a pipe, returns only with the full count or at the pipe's end.
// Returns the count read (0 at the end), or -1.
int read(int handle, void* buffer, unsigned count);

// Writes all `count` bytes or fails. Returns the count, or -1.
int write(int handle, const void* buffer, unsigned count);

// Milliseconds since the program started, in the DOS clock's 10 ms steps.
std::int32_t clock();

// Text mode: a line feed goes out as a carriage return and a line feed.
// Each call's text is written whole before it returns.
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dos
