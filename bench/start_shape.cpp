// The least a start of our shape does, as a bound for the one-byte run: the
// server's socket in a directory of its own, the client started as the
// server starts it (vfork, a session of its own, standard input from
// /dev/null, exec), its six-byte readiness, the header and the file, and
// each printing its lines. No lock, no signal handlers, no ring, no checks.
// Linked as the programs are.
//
//   start_shape FILE    serves FILE to a client of itself it starts, then ends
//   start_shape - PATH  the client: connects to the socket at PATH, reads to the end
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

int client(const char* path)
{
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    std::printf("CLIENT: Client Process has now started!\n");
    std::printf("CLIENT: Wait for the Instance of the pipe %s \n", path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 1;
    if (write(s, "READY", 6) != 6) return 1;
    std::printf("CLIENT: Sent handshake to the Server! \n");
    static char buffer[65536];
    unsigned long long got = 0;
    ssize_t n;
    while ((n = read(s, buffer, sizeof(buffer))) > 0) got += static_cast<unsigned long long>(n);
    std::printf("CLIENT: Length of the File Name = %d \n", 0);
    std::printf("CLIENT: File to transfer is %s \n", "-");
    std::printf("CLIENT: Size of file to transfer in bytes is %llu \n", got);
    std::printf("CLIENT: Done! %llu Bytes were transferred by the pipe \n", got);
    std::printf("CLIENT: Transfer took 0.0000 seconds\n");
    std::printf("CLIENT: Transfer speed was %10.0f bytes/second\n", 0.0);
    return got > 0 ? 0 : 1;
}

int serve(char* self, const char* file)
{
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    std::printf("Starting the SERVER Process\n");
    char dir[64];
    std::snprintf(dir, sizeof(dir), "/tmp/start_shape-%u", static_cast<unsigned>(geteuid()));
    mkdir(dir, 0700);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s/%d.sock", dir, static_cast<int>(getpid()));
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, 4) != 0)
        return 1;
    std::printf("SERVER: Pipe %s was created successfully and is now ready for use.\n", address.sun_path);
    std::printf("SERVER: Starting the Client Process\n");
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    char dash[] = "-";
    char* child_argv[] = {self, dash, address.sun_path, nullptr};
    pid_t pid = vfork();
    if (pid == 0) {
        setsid();
        close(STDIN_FILENO);
        open("/dev/null", O_RDONLY);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        execv(self, child_argv);
        _exit(127);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    std::printf("SERVER: Set DosConnectNPipe()\n");
    int c = pid > 0 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    char ready[6];
    int f = open(file, O_RDONLY | O_CLOEXEC);
    bool ok = c >= 0 && f >= 0 && read(c, ready, sizeof(ready)) == static_cast<ssize_t>(sizeof(ready));
    if (ok) {
        unsigned size = static_cast<unsigned>(lseek(f, 0, SEEK_END));
        lseek(f, 0, SEEK_SET);
        unsigned length = static_cast<unsigned>(std::strlen(file) + 1);
        ok = write(c, &length, 4) == 4 && write(c, file, length) == static_cast<ssize_t>(length) &&
             write(c, &size, 4) == 4;
        static char buffer[8192];
        ssize_t n;
        while (ok && (n = read(f, buffer, sizeof(buffer))) > 0) ok = write(c, buffer, static_cast<size_t>(n)) == n;
    }
    std::printf("SERVER: Transfer took 0.0000 seconds\n");
    std::printf("SERVER: Transfer speed was %10.0f bytes/second\n", 0.0);
    std::printf("SERVER: Done!\n");
    unlink(address.sun_path);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "-") == 0) return client(argv[2]);
    if (argc == 2) return serve(argv[0], argv[1]);
    std::fprintf(stderr, "usage: start_shape FILE\n");
    return 2;
}
