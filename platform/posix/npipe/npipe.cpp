#include "npipe.h"

#include "connection.h"
#include "first_waits.h"
#include "pinned_file.h"
#include "pipe_directory.h"
#include "pipe_files.h"
#include "pipe_path.h"
#include "standard_descriptors.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace npipe {
namespace {

// For a peer that takes no ring. Large enough that the writer rarely waits
// for the reader to wake up.
constexpr int kSocketBufferBytes = 1 << 20;

// Clients that may queue before the server takes the first. Once the queue
// is full an open is refused as busy, not left waiting.
constexpr int kListenBacklog = 4;

// The paths are the only memory these calls ask for. Without it they fail
// with ENOMEM.
int locate(const char* name, bool create_directory, Endpoint* endpoint)
{
    if (!is_pipe_name(name)) return kNotAPipeName;
    try {
        std::string dir;
        if (int err = pipe_directory(create_directory, &dir); err != 0) return err;
        return map_pipe_name(dir, name, endpoint);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

int fill_address(const std::string& path, sockaddr_un* address)
{
    if (path.size() >= sizeof(address->sun_path)) return ENAMETOOLONG;
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return 0;
}

void enlarge_buffers(int fd)
{
    int size = kSocketBufferBytes;
    // Best effort: a smaller buffer only costs speed.
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
}

int set_blocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
    return 0;
}

// Pins the socket file at `path` itself, never what a link there points to.
// `*address` is the name under /proc by which connect() reaches that file.
// ENOENT when no socket stands there: a link or a FIFO is no pipe.
// ENXIO when the name does not reach the pinned file (no /proc). The path is
// never used instead, as a link swapped in could redirect it.
int pin_socket(const std::string& path, int* socket_file, sockaddr_un* address)
{
    platform::posix::PinnedFile pinned;
    if (int err = platform::posix::pin_file(path.c_str(), O_NOFOLLOW, &pinned); err != 0) return err;
    int err = 0;
    if (!S_ISSOCK(pinned.looked.st_mode))
        err = ENOENT;
    else if (!platform::posix::reaches_pinned(pinned))
        err = ENXIO;
    if (err != 0) {
        ::close(pinned.fd);
        return err;
    }
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    std::snprintf(address->sun_path, sizeof(address->sun_path), "%s", pinned.through);
    *socket_file = pinned.fd;
    return 0;
}

// The ring this client end offers the server. Without one (no memory or
// table room) the socket carries all.
void offer_data_ring(int socket_fd)
{
    detail::Connection* c = detail::add(socket_fd, false);
    if (c == nullptr || !detail::ring_switched_on()) return;
    std::unique_ptr<detail::Ring> ring(new (std::nothrow) detail::Ring);
    if (!ring || ring->create(socket_fd, &c->offered_memfd) != 0) return;
    c->ring = std::move(ring);
}

}  // namespace

int create(const char* name, Server* server)
{
    Endpoint endpoint;
    if (int err = locate(name, true, &endpoint); err != 0) return err;
    sockaddr_un address;
    if (int err = fill_address(endpoint.socket_path, &address); err != 0) return err;

    // No signal ends us between the making of the files and their record.
    detail::EndingSignalsHeld held_back;
    int lock_fd = -1;
    if (int err = detail::take_name_lock(endpoint, &lock_fd); err != 0) return err;
    // The name is ours now. Whatever is at the socket's path is an ended
    // server's, or was planted. A create that fails leaves nothing behind.
    int fd = -1;
    int err = detail::clear_socket_path(endpoint);
    if (err == 0 && (fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0) err = errno;
    if (err == 0) err = platform::posix::move_above_standard_descriptors(&fd);
    if (err == 0) enlarge_buffers(fd);
    if (err == 0 && (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
                     listen(fd, kListenBacklog) != 0))
        err = errno;
    if (err != 0) {
        if (fd >= 0) {
            ::close(fd);
            unlink(endpoint.socket_path.c_str());
        }
        detail::drop_name_lock(endpoint, lock_fd);
        return err;
    }
    detail::remember_pipe_files(endpoint, lock_fd);
    server->fd = fd;
    server->lock_fd = lock_fd;
    return 0;
}

int wait_for_client(Server* server)
{
    int connection;
    detail::look_for_input(server->fd, detail::kOpenLookTime);
    do {
        connection = accept4(server->fd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (connection < 0 && (errno == EINTR || errno == ECONNABORTED));
    if (connection < 0) return errno;
    enlarge_buffers(connection);
    // Closing the listener here is what refuses every later client.
    if (dup3(connection, server->fd, O_CLOEXEC) < 0) {
        int err = errno;
        ::close(connection);
        return err;
    }
    ::close(connection);
    if (detail::add(server->fd, true) == nullptr) return EMFILE;

    char probe;
    ssize_t n;
    do {
        n = recv(server->fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n == 0) return kPeerGone;
    return 0;
}

void close(Server* server)
{
    if (server->fd >= 0) detail::remove(server->fd);
    if (server->lock_fd >= 0) {
        detail::remove_pipe_files(server->lock_fd);
        ::close(server->lock_fd);
    }
    server->fd = server->lock_fd = -1;
}

void close_end(int fd) { detail::remove(fd); }

int open(const char* name, int* fd_out)
{
    Endpoint endpoint;
    if (int err = locate(name, false, &endpoint); err != 0) return err;
    int socket_file = -1;
    sockaddr_un address;
    if (int err = pin_socket(endpoint.socket_path, &socket_file, &address); err != 0) return err;

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int err = fd < 0 ? errno : platform::posix::move_above_standard_descriptors(&fd);
    if (err != 0) {
        ::close(socket_file);
        return err;
    }
    enlarge_buffers(fd);
    // Non-blocking, so a full queue refuses the open instead of hanging it.
    err = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ? errno : 0;
    ::close(socket_file);
    if (err != 0) {
        ::close(fd);
        if (err == EAGAIN) return kPipeBusy;
        if (err == ECONNREFUSED) return detail::name_is_held(endpoint) ? kPipeBusy : ENOENT;
        return err;
    }
    if ((err = set_blocking(fd)) != 0) {
        ::close(fd);
        return err;
    }
    offer_data_ring(fd);
    *fd_out = fd;
    return 0;
}

}  // namespace npipe
