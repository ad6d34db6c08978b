// What a writing end learns from its socket without asking: the kernel's
// notice that something happened, such as the peer's hang-up. And a way to
// drop what the peer sent that nobody reads.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <cstring>

namespace npipe::detail {

// The real-time signal that carries the notices. The kernel sends SIGIO
// instead once the user's queue of real-time signals is full, so SIGIO gets
// the same handler. Both are taken only where nobody in the process handles
// them. Where one is someone else's, no socket is watched.
int notice_signal();

// Has the kernel signal the calling thread whenever something happens on
// `socket_fd`. The peer's close is queued as its socket goes, before its
// process has ended. Both signals are let through in the calling thread.
// False when a signal is someone else's; the caller must then look itself.
bool watch_socket(int socket_fd);

// Notices taken, for any socket. If the count has not moved since a look at
// the socket, nothing has happened there since.
std::uint32_t notices_taken();

// Drops, without waiting, what is queued on `socket_fd`, and closes every
// descriptor in it. A peer's socket end sent over its own socket would
// otherwise keep that socket alive here, and its hang-up unseen.
// False when more is still queued: the peer keeps sending.
bool discard_input(int socket_fd);

// Each descriptor that came with `msg` is the caller's to close.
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
