// What both Windows surfaces need of the host. Declared without <windows.h>,
// whose types clash with the surfaces' own. A call that can fail returns 0
// or a code in the platforms' numbering (error_codes.h). Names are UTF-8 here
// and UTF-16 to the host. The ANSI code page is never used: its "best fit"
// look-alikes would make one name another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace win32 {

using Handle = void*;  // a host HANDLE

// The host's path for a pipe name: \\?\pipe\ and the part after the prefix.
// The host takes that form verbatim, so ".." and "/" stay characters of the
// name and never reach outside the pipe namespace. "\PIPE\a/b" and
// "\PIPE\a\b" are two pipes, as on Linux.
// Returns 3 for no pipe name, 206 for one past 255 bytes or the host's 256
// characters, and 123 for one that is not UTF-8.
std::uint32_t pipe_path(const char* name, std::wstring* path);

// Creates the pipe's first and only instance, for this user and this machine
// alone. 231 when any pipe already holds the name.
std::uint32_t create_pipe(const std::wstring& path, std::uint32_t out_buffer, std::uint32_t in_buffer, Handle* pipe);

// Waits for the pipe's client, or returns at once when it is already there.
// 109 when a client came and went before the wait.
std::uint32_t connect_pipe(Handle pipe);

// Opens the client end of a pipe, without waiting. 2 when no server holds
// the name, 231 when it has its client already, 110 when the handle is not a
// pipe's. 5 when another user owns the pipe: someone made the name first.
std::uint32_t open_pipe(const std::wstring& path, Handle* pipe);

// Opens an existing regular file on a drive or a share to read, shared with
// everyone. It never creates or truncates a file.
// A path that resolves outside a drive or share is refused unopened with 110.
// So is a FIFO or device on a drive (Wine). A directory is refused with 5.
// The file is opened to read only after a handle that reads nothing shows a
// disk file, and then as that same file.
std::uint32_t open_regular_file(const char* path, Handle* file);

// Method 0 seeks from the start, 1 from here, 2 from the end.
std::uint32_t seek(Handle file, std::int64_t distance, int method, std::uint64_t* position);

// Reads until `count` bytes have arrived, the file ends or the peer closes.
std::uint32_t read_full(Handle handle, void* buffer, std::size_t count, std::size_t* got);

// Writes all of `count` bytes or fails (109 when the pipe's reader has gone).
std::uint32_t write_full(Handle handle, const void* buffer, std::size_t count, std::size_t* put);

Handle standard_handle(int which);

// Starts `program` (no search path) as an independent process in its own
// process group, on this console. It gets the null device as input, this
// process's output and error, and no other handle. Does not wait for it.
// A batch file, by any spelling, is refused with 193: the host's command
// interpreter would read the command line as commands.
// An empty name is 2 and a directory 5, as on Linux.
std::uint32_t start_process(const char* program, std::string command_line, std::uint32_t* process_id);

// The host's command line starts with the program's name. It ends at its
// closing quote if it opens with one, else at the first blank or tab.
// Puts the name, unquoted, in `*name` and returns the rest, less leading blanks.
std::string_view after_program_name(std::string_view line, std::string* name);

// UTF-8 to UTF-16 and back. False for a malformed byte, an unpaired surrogate
// or U+FFFD. The host puts U+FFFD where it could not read a byte (Wine), so
// several names would become one.
bool wide_from_utf8(std::string_view text, std::wstring* wide);
bool utf8_from_wide(std::wstring_view wide, std::string* text);

// The program's command line as UTF-8. Without an exact UTF-8 form it prints
// one line and returns false, and the program must end before it acts.
bool take_command_line(std::string* line);

// Ends the process with -1 on Ctrl-C, Ctrl-Break and the console's closing.
// `flush`, when given, first gets a second to write out the held lines.
// A reader that never reads thus cannot keep the process alive.
// A session started without Ctrl-C (see start_process) still ignores it.
void end_on_console_events(void (*flush)());

std::uint64_t monotonic_ms();

// Kernel handles have 32 significant bits and are sign-extended, so the
// surfaces can hand out a 32-bit value.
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
