// What a writing end learns from its connected socket without asking: the
// kernel's notice that something happened on it (the peer's hang-up among
// them), and a way to drop whatever the peer sent that nobody reads.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <cstring>

namespace npipe::detail {

// The real-time signal that carries the notices. Its handler is installed
// only where the signal's disposition is the default one; where it is not,
// no socket is watched. SIGIO, which the kernel sends instead once the
// user's queue of real-time signals is full, gets the same handler where
// its disposition is the default one (which would end the process).
int notice_signal();

// Has the kernel signal the calling thread whenever something happens on
// `socket_fd` (data or descriptors arriving, the peer's end closing: that
// notice is queued as the peer's socket goes, before its process has
// ended). False when that cannot be had (the signal is someone else's, or
// blocked in this thread); the caller then has to look for itself.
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
