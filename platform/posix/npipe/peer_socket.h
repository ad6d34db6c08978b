// What a writing end learns from its connected socket without asking: the
// kernel's notice that something happened on it (the peer's hang-up among
// them), and a way to drop whatever the peer sent that nobody reads.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <cstring>

namespace npipe::detail {

// The real-time signal that carries the notices. SIGIO, which the kernel
// sends instead once the user's queue of real-time signals is full, gets
// the same handler. Both are taken only where nobody in the process handles
// them (their action is the default or ignore, as a program may be started
// with); where one is someone else's, no socket is watched.
int notice_signal();

// Has the kernel signal the calling thread whenever something happens on
// `socket_fd` (data or descriptors arriving, the peer's end closing: that
// notice is queued as the peer's socket goes, before its process has
// ended). Both signals are let through in the calling thread. False when
// that cannot be had (a signal is someone else's); the caller then has to
// look for itself.
bool watch_socket(int socket_fd);

// How many notices this process has taken, for any socket: one that has not
// moved since a look at the socket means nothing has happened there since.
std::uint32_t notices_taken();

// Reads and drops, without waiting, whatever is queued on `socket_fd`,
// closing every descriptor in it. A peer's socket end sent over its own
// socket would otherwise keep that socket alive here, and its hang-up
// unseen. False when it stopped with more still queued (the peer keeps
// sending).
bool discard_input(int socket_fd);

// Calls `each(fd)` for every descriptor that came with a received `msg`, in
// order; each is the caller's to close.
template <typename Each>
void for_each_received_descriptor(msghdr& msg, Each each)
{
    for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
        if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS || cm->cmsg_len < CMSG_LEN(0)) continue;
        std::size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t k = 0; k < count; ++k) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(cm) + k * sizeof(int), sizeof(int));
            each(fd);
        }
    }
}

}  // namespace npipe::detail
