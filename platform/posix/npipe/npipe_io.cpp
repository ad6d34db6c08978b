// Reading and writing a pipe end, over the socket or the ring a client
// offered (see connection.h).
#include "npipe.h"

#include "connection.h"
#include "first_waits.h"
#include "peer_socket.h"
#include "plain_io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace npipe {
namespace {

using detail::Connection;

// Before a read of the socket that may wait: the first few look first.
void look_before_waiting(Connection& c)
{
    if (c.looking_waits >= detail::kLookingWaits) return;
    ++c.looking_waits;
    detail::look_for_input(c.socket_fd, detail::kMessageLookTime);
}

// Descriptors may come with any of the client's bytes. The first few wait,
// unmapped, for a write that could use a ring (connection.h); the rest are
// closed at once, so a peer can leave only a few open here, and only until
// the server's first write of a block.
void keep_offer(Connection& c, msghdr& msg)
{
    detail::for_each_received_descriptor(msg, [&](int fd) {
        if (detail::ring_switched_on() && c.offered_count < detail::kMostOffered)
            c.offered[c.offered_count++] = fd;
        else
            ::close(fd);
    });
}

bool has_offer(const Connection& c) { return c.ring || c.offered_count > 0; }

// The server takes the first that is a fresh ring of ours. It closes every
// one, so nothing a peer sent stays open here.
void take_offer(Connection& c)
{
    for (int i = 0; i < c.offered_count; ++i) {
        if (!c.ring) {
            // Without memory for it the ring is declined and the socket carries all.
            std::unique_ptr<detail::Ring> ring(new (std::nothrow) detail::Ring);
            if (ring && ring->attach(c.offered[i], c.socket_fd) == 0) c.ring = std::move(ring);
        }
        ::close(c.offered[i]);  // the mapping outlives the descriptor
        c.offered[i] = -1;
    }
    c.offered_count = 0;
}

// The server reads with recvmsg until it has taken the client's offer, if one comes.
int server_read_full(Connection& c, unsigned char* bytes, std::size_t count, std::size_t* got)
{
    if (c.ring) return platform::posix::read_full(c.socket_fd, bytes, count, got);
    std::size_t done = 0;
    int err = 0;
    while (done < count) {
        iovec iov{bytes + done, count - done};
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(4 * sizeof(int))];
        msghdr msg {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        look_before_waiting(c);
        ssize_t n = recvmsg(c.socket_fd, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != ECONNRESET) err = errno;  // the writer's vanishing is the end
            break;
        }
        keep_offer(c, msg);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
        c.heard = true;
    }
    *got = done;
    return err;
}

// The client reads the socket until its end, then the ring if it offered one.
// The socket is read into a buffer, so many small reads cost few calls.
int client_read_full(Connection& c, unsigned char* bytes, std::size_t count, std::size_t* got)
{
    std::size_t done = 0;
    int err = 0;
    while (done < count) {
        if (c.buffered_pos < c.buffered_len) {
            std::size_t n = std::min(count - done, c.buffered_len - c.buffered_pos);
            std::memcpy(bytes + done, c.buffered.get() + c.buffered_pos, n);
            c.buffered_pos += n;
            done += n;
            continue;
        }
        if (c.reading_ring) {
            std::size_t n = c.ring->read(bytes + done, count - done);
            if (n == 0) break;
            done += n;
            continue;
        }
        int source = c.socket_fd;
        // Without memory for the buffer, every read goes to the socket directly.
        if (!c.buffered && count - done < detail::kSocketBufferBytes)
            c.buffered.reset(new (std::nothrow) unsigned char[detail::kSocketBufferBytes]);
        bool direct = count - done >= detail::kSocketBufferBytes || !c.buffered;
        // A read of a block that may wait: a server of ours takes the ring at
        // its first block, so its pages are made meanwhile, here.
        if (c.offer_sent && c.ring && count - done >= detail::kRingSwitchBytes) c.ring->make_pages_while_waiting();
        look_before_waiting(c);
        ssize_t n = direct ? ::read(source, bytes + done, count - done)
                           : ::read(source, c.buffered.get(), detail::kSocketBufferBytes);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != ECONNRESET) {
            err = errno;
            break;
        }
        if (n <= 0) {
            if (c.offer_sent && c.ring && c.ring->reading_begins()) {
                c.reading_ring = true;
                continue;
            }
            break;
        }
        if (direct) {
            done += static_cast<std::size_t>(n);
        } else {
            c.buffered_pos = 0;
            c.buffered_len = static_cast<std::size_t>(n);
        }
    }
    *got = done;
    return err;
}

// Sends the offer of the ring with the first bytes of the client's first write.
ssize_t send_with_offer(Connection& c, const unsigned char* bytes, std::size_t count)
{
    iovec iov{const_cast<unsigned char*>(bytes), count};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(cm), &c.offered_memfd, sizeof(int));
    ssize_t n = sendmsg(c.socket_fd, &msg, MSG_NOSIGNAL);
    if (n >= 0) {
        ::close(c.offered_memfd);
        c.offered_memfd = -1;
        c.offer_sent = true;
    }
    return n;
}

// A server end that has heard its client and answers reads nothing more.
// What the peer sends after that is dropped before each write, descriptors
// closed. So nothing it sends, its own socket end say, can keep its end
// alive here unseen.
// Without a ring the receiving side is shut first. The peer's further sends
// then fail, and one drop empties it for good.
// With a ring the socket must stay whole: the client learns of the server's
// end by its hang-up (ring.h). The ring drops what comes whenever it looks.
void stop_reading(Connection& c)
{
    if (has_offer(c)) {
        detail::discard_input(c.socket_fd);
    } else if (!c.input_shut) {
        shutdown(c.socket_fd, SHUT_RD);
        c.input_shut = true;
        detail::discard_input(c.socket_fd);
    }
}

}  // namespace

bool is_end(int fd) { return detail::find(fd) != nullptr; }

int read_full(int fd, void* buffer, std::size_t count, std::size_t* got)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    Connection* c = detail::find(fd);
    *got = 0;
    if (c == nullptr) return EBADF;
    return c->server_end ? server_read_full(*c, bytes, count, got) : client_read_full(*c, bytes, count, got);
}

int write_full(int fd, const void* buffer, std::size_t count, std::size_t* put)
{
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    Connection* c = detail::find(fd);
    *put = 0;
    if (c == nullptr) return EBADF;
    if (c->server_end && c->heard && !c->writing_ring) stop_reading(*c);
    if (c->server_end && c->offered_count > 0 && count >= detail::kRingSwitchBytes) take_offer(*c);
    if (c->server_end && c->ring) {
        if (!c->writing_ring && !c->ring_refused && count >= detail::kRingSwitchBytes) {
            // All that was sent on the socket reaches the client before the ring's data.
            // If the half-close fails, the client never turns to the ring, so the socket carries all.
            if (shutdown(c->socket_fd, SHUT_WR) != 0) {
                c->ring_refused = true;
            } else {
                c->writing_ring = true;
                if (!c->ring->start_writing()) {
                    *put = 0;
                    return EPIPE;
                }
            }
        }
        if (c->writing_ring) return c->ring->write(bytes, count, put);
    }
    std::size_t done = 0;
    int err = 0;
    while (done < count) {
        ssize_t n = c->offered_memfd >= 0 ? send_with_offer(*c, bytes + done, count - done)
                                          : send(fd, bytes + done, count - done, MSG_NOSIGNAL);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            err = (errno == ECONNRESET) ? EPIPE : errno;
            break;
        }
    }
    *put = done;
    return err;
}

}  // namespace npipe
