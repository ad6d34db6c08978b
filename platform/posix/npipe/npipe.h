// The named pipe service, on a Unix-domain stream socket.
//
// A pipe name begins with \PIPE\, ignores case and has at most 255 characters.
// It maps to a socket in a directory only this user can enter (pipe_path.h).
// The creator holds the name for its whole life by a lock on a file beside
// the socket. So the next create reclaims a killed server's name, and a live
// server's name is refused.
//
// Every function returns 0 or an errno value; none sets or relies on errno.
#pragma once

#include "npipe_errors.h"

#include <cstddef>

namespace npipe {

struct Server {
    int fd = -1;       // listening socket; after wait_for_client, the connected end
    int lock_fd = -1;  // holds the name for the life of the process
};

// Listens at once, so a client's open succeeds before wait_for_client.
int create(const char* name, Server* server);

// Blocks until a client has opened the pipe, or returns at once if one has.
// The connection then takes the listening socket's descriptor number.
// A second client is refused with kPipeBusy.
int wait_for_client(Server* server);

// The process's end releases them too.
void close(Server* server);

void close_end(int fd);

// Opens the client end, without blocking. ENOENT when no server holds the
// name. kPipeBusy when its one client is already there. The end is never
// descriptor 0, 1 or 2, even if the process has closed them.
int open(const char* name, int* fd);

// A client's end from open(), or a server's once connected, while still open.
// Only those are the service's to read and write. The layers send every
// other descriptor to the host's plain calls.
bool is_end(int fd);

// Reads until `count` bytes have arrived or the peer has closed its end.
// A short count with result 0 is the pipe's end. EBADF for no pipe end.
int read_full(int fd, void* buffer, std::size_t count, std::size_t* got);

// Writes all `count` bytes or fails. EPIPE when the reader is gone; the
// process never gets SIGPIPE. EBADF for no pipe end.
int write_full(int fd, const void* buffer, std::size_t count, std::size_t* put);

}  // namespace npipe
