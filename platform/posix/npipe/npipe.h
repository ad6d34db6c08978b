// The named pipe service, on a Unix-domain stream socket.
//
// A pipe name is case-insensitive and begins with \PIPE\ (at most 255
// characters). It maps to a socket in a directory that only this user can
// enter; see pipe_path.h for the mapping. The creator holds the name for its
// process's whole life through a lock on a file beside the socket, so a name
// left behind by a killed server is reclaimed by the next create, while a live
// one is refused.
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

// Creates the server end under `name` and starts listening at once, so a
// client's open succeeds whether or not wait_for_client has begun.
int create(const char* name, Server* server);

// Blocks until a client has opened the pipe; returns at once when one already
// has. The listening socket is then replaced, under the same descriptor
// number, by the connection: server->fd is the connected end and no second
// client can connect (it is refused with kPipeBusy).
int wait_for_client(Server* server);

// Releases the server end and the name. The process's end does the same.
void close(Server* server);

// Releases a pipe end that open() returned.
void close_end(int fd);

// Opens the client end of a pipe by name. ENOENT when no server holds the
// name; kPipeBusy when its one client is already there. Never blocks. The end
// is never descriptor 0, 1 or 2, whichever of them the process has closed.
int open(const char* name, int* fd);

// Whether `fd` is a pipe end that is still open: a client's from open(), or
// a server's once wait_for_client() has connected it. Only those are the service's to read and write: the layers
// send every other descriptor (a file, standard output) to the host's plain
// calls.
bool is_end(int fd);

// Reads until `count` bytes have arrived or the peer has closed its end;
// `*got` says how many came. A short count with result 0 is the pipe's end.
// EBADF, nothing read, on a descriptor that is not a pipe end (is_end).
int read_full(int fd, void* buffer, std::size_t count, std::size_t* got);

// Writes all of `count` bytes or fails (EPIPE when the reader is gone; the
// process never receives SIGPIPE). `*put` says how many were taken. EBADF,
// nothing written, on a descriptor that is not a pipe end (is_end).
int write_full(int fd, const void* buffer, std::size_t count, std::size_t* put);

}  // namespace npipe
