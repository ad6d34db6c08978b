// The service's record of each open pipe end, by descriptor.
//
// Data from server to client may travel over a pipe(2) instead of the socket:
// a client of ours makes one at its open and offers the write end to the
// server with its first write. A server of ours takes it, closes its sending
// side of the socket and writes everything after through the pipe; a peer
// that knows nothing of this (socat, say) never takes it and the socket
// carries all. The client reads the socket until its end, then the pipe.
#pragma once

#include <cstddef>
#include <memory>

namespace npipe::detail {

inline constexpr std::size_t kReadAheadBytes = 64 * 1024;

struct Connection {
    int socket_fd = -1;
    bool server_end = false;

    // Client end.
    int offered_write_end = -1;  // sent with the first write, then closed here
    int data_in = -1;            // the pipe's read end
    bool offer_sent = false;
    bool reading_pipe = false;   // the socket's data is done; the rest comes through data_in
    std::unique_ptr<unsigned char[]> ahead;
    std::size_t ahead_pos = 0;
    std::size_t ahead_len = 0;

    // Server end.
    int data_out = -1;  // the pipe's write end, once taken
};

// Registers a new end; returns nullptr when the table is full.
Connection* add(int socket_fd, bool server_end);
Connection* find(int socket_fd);
// Forgets the end and closes every descriptor it holds, the socket included.
void remove(int socket_fd);

}  // namespace npipe::detail
