// The plainest move of a file between two processes: 8 KiB reads of the file,
// 8 KiB writes to a connected Unix-domain stream socket, 8 KiB reads on the
// other end. The sender starts the receiver as the server starts the client,
// the socket its standard input, and neither waits for the other.
//
//   raw_loop FILE    sends FILE to a receiver it starts
//   raw_loop         receives on its standard input and discards it
#include "spawn_self.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>

namespace {

constexpr std::size_t kBlock = 8192;

int receive()
{
    static char buffer[kBlock];
    ssize_t n;
    while ((n = read(STDIN_FILENO, buffer, kBlock)) > 0) {
    }
    return n == 0 ? 0 : 1;
}

int send_file(const char* file)
{
    // Found by the kernel, whatever the name it was started by.
    static char self[] = "/proc/self/exe";
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    int ends[2];
    if (fd < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 1;
    char* receiver_argv[] = {self, nullptr};
    if (bench::spawn_second_half(self, receiver_argv, ends[1]) < 0) return 1;
    close(ends[1]);
    static char buffer[kBlock];
    ssize_t n;
    while ((n = read(fd, buffer, kBlock)) > 0) {
        for (ssize_t off = 0; off < n;) {
            ssize_t w = send(ends[0], buffer + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
            if (w <= 0) return 1;
            off += w;
        }
    }
    return n == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) { return argc < 2 ? receive() : send_file(argv[1]); }
