// What both Windows surfaces need of the host: its named pipes, files,
// processes, clock and error codes. Declared without <windows.h>, whose
// types (ULONG, HFILE, PSZ...) clash with those of the surfaces. Every
// function that can fail returns 0 or a code in the platforms' numbering
// (error_codes.h). Every name is UTF-8, as the programs hold it; the layer
// hands the host its UTF-16 form, never the ANSI code page's, whose
// look-alikes ("best fit") would make one name another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace win32 {

using Handle = void*;  // a host HANDLE

// The host's path for a pipe name: \\?\pipe\ and the part after the prefix,
// a form the host takes verbatim, so that ".." and "/" in the tail are
// ordinary characters of the name and never reach outside the pipe
// namespace ("\PIPE\a/b" and "\PIPE\a\b" are two pipes, as on Linux).
// Every other character is the host's to accept or refuse (the host
// compares names without regard to case, as the platforms do). 3 when it is
// not a pipe name; 206 when it is one too long, past the names' 255 bytes or
// the host's 256 characters of the path; 123 when it is no UTF-8.
std::uint32_t pipe_path(const char* name, std::wstring* path);

// Creates the pipe's first and only instance: duplex, blocking, byte
// stream, reachable by this user alone and from this machine alone. 231 when
// the name is held: by a live server, or by any program's pipe, however many
// instances its maker allowed.
std::uint32_t create_pipe(const std::wstring& path, std::uint32_t out_buffer, std::uint32_t in_buffer, Handle* pipe);

// Waits for the pipe's client, or returns at once when it is already there.
// 109 when a client came and went before the wait.
std::uint32_t connect_pipe(Handle pipe);

// Opens the client end of a pipe. 2 when no server holds the name, 231 when
// its one instance has its client already, 110 when the handle is not a
// pipe's, 5 when the pipe's owner is not this process's user (someone else
// made the name first). Never waits.
std::uint32_t open_pipe(const std::wstring& path, Handle* pipe);

// Opens an existing regular file on a drive or a share to read, sharing it
// with everyone; it never creates or truncates one. The path is resolved first, and
// what lands outside a drive or share path (a device, a pipe, \\?\ forms)
// is refused unopened with 110, as is what the file system names neither a
// file nor a directory (a FIFO or device on a drive, under Wine); a directory
// is refused with 5. It is opened to read only once a handle that reads
// nothing shows a disk file, and then as that same file.
std::uint32_t open_regular_file(const char* path, Handle* file);

// Moves a file's position like the platforms' seek (method 0 from the start,
// 1 from here, 2 from the end); `*position` is the new one.
std::uint32_t seek(Handle file, std::int64_t distance, int method, std::uint64_t* position);

// Reads until `count` bytes have arrived or the end (a file's end, or the
// pipe's other end closed); `*got` says how many.
std::uint32_t read_full(Handle handle, void* buffer, std::size_t count, std::size_t* got);

// Writes all of `count` bytes or fails (109 when the pipe's reader has gone).
std::uint32_t write_full(Handle handle, const void* buffer, std::size_t count, std::size_t* put);

// The process's standard input (0), output (1) or error (2).
Handle standard_handle(int which);

// Starts `program` (no search path) with `command_line` as an independent
// process in a process group of its own, sharing this console, with input
// from the null device, this process's output and error, and no other
// handle. Does not wait for it. A program the host would hand to its
// command interpreter (a batch file, by whatever spelling) is never
// started: the interpreter would read the command line as commands; 193.
// An empty name is 2 and a directory 5, as on Linux.
std::uint32_t start_process(const char* program, std::string command_line, std::uint32_t* process_id);

// The host hands a program its command line whole, the program's name first:
// the name ends at its closing quote when it begins with one, else at the
// first blank or tab. Puts the name, without its quotes, in `*name` and
// returns the rest, less the blanks after the name.
std::string_view after_program_name(std::string_view line, std::string* name);

// The UTF-16 form of UTF-8 text, and back; false when there is none: a
// malformed byte, an unpaired surrogate, or U+FFFD, which the host puts in
// place of what it could not read (Wine, for a byte the Unix locale cannot
// decode) and which would make several names one.
bool wide_from_utf8(std::string_view text, std::wstring* wide);
bool utf8_from_wide(std::wstring_view wide, std::string* text);

// The command line the host hands this program, as UTF-8. When it has no
// exact UTF-8 form, prints one line saying so and returns false: the
// program must end before it makes, opens or starts anything.
bool take_command_line(std::string* line);

// Ends the process with -1 on Ctrl-C, Ctrl-Break and the console's closing,
// once `flush` (when not null) has written out the lines the process holds;
// it gets a second, so that an output no one reads cannot keep the process
// alive. A session started without Ctrl-C (see start_process) still ignores it.
void end_on_console_events(void (*flush)());

// Milliseconds since some fixed moment, from the host's steady counter.
std::uint64_t monotonic_ms();

// A handle as the 32-bit value the surfaces hand out, and back: kernel
// handles have 32 significant bits and are sign-extended.
inline std::uint32_t handle_value(Handle h)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(h));
}
inline Handle handle_from_value(std::uint32_t value)
{
    return reinterpret_cast<Handle>(static_cast<std::intptr_t>(static_cast<std::int32_t>(value)));
}
inline bool is_valid(Handle h) { return h != nullptr && h != reinterpret_cast<Handle>(static_cast<std::intptr_t>(-1)); }

}  // namespace win32
