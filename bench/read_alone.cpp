// The floor no transfer can pass: one process reading the file 64 KiB at a
// time, as the server does, into a buffer it then drops. Linked as the
// programs are, so that its start costs what one of theirs does.
//
//   read_alone FILE
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace {

constexpr std::size_t kPart = 64 * 1024;

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) return 2;
    int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    static char buffer[kPart];
    ssize_t n;
    while ((n = read(fd, buffer, kPart)) > 0 || (n < 0 && errno == EINTR)) {
    }
    return n == 0 ? 0 : 1;
}
