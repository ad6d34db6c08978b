// The least start of our shape (start_shape) with, one letter each, what
// ours does beyond it, so that each step's cost can be measured alone and
// the sum of what ours must do gives the bound of the one-byte run.
// Not a contender: the steps copy ours' system calls, not its code.
//
//   start_steps STEPS FILE            serves FILE to a client of itself it starts
//   start_steps STEPS - PATH          the client (started by the server)
//
// STEPS is "-" for none, or any of these letters:
//   d  the pipe directory checked as ours does (owner, mode, not a link), at both ends
//   l  the name's lock file: made, locked for the process's life, checked, removed
//   s  the socket's files checked before and after the bind, removed only if ours;
//      socket buffers of 1 MiB at both ends
//   h  the ending signals' handlers (21, each asked first), an alternate stack,
//      the client's two; the mask held while the pipe's files are made
//   c  the new process's checks: a report pipe, every handled signal reset,
//      descriptors above the standard three closed, the report read
//   p  the client reaches the socket through a descriptor it has checked
//      (O_PATH, its type, /proc/self/fd), on a socket made non-blocking first
//   f  the server opens the file through a descriptor it has checked
//      (O_PATH, a regular file, /proc/self/fd, the same file at the path)
//   r  the client's ring offered with its readiness (memfd, size, seals, its
//      first page written, passed with SCM_RIGHTS), the server takes it and
//      checks it (a memfd of the ring's size, sealed) and closes it at the end
//   v  each message from the peer checked where it enters (the readiness's
//      bytes and length, the header's length, name and size)
//   a  the CPU count asked before each wait, and a look at the socket before
//      each write (as ours' first waits do)
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const char* g_steps = "-";
bool step(char letter) { return std::strchr(g_steps, letter) != nullptr; }

double now()
{
    if (!step('t')) return 0.0;
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double per_second(unsigned long long bytes, double seconds) { return seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0; }

constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,
                                  SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU,   SIGXFSZ, SIGVTALRM,
                                  SIGPROF, SIGSYS,  SIGSTKFLT, SIGPWR, SIGPIPE};

char g_lock_path[108];
char g_sock_path[108];

void on_ending(int sig)
{
    unlink(g_sock_path);
    unlink(g_lock_path);
    signal(sig, SIG_DFL);
    raise(sig);
}

void on_file_size(int) {}

void install_handlers()
{
    alignas(64) static unsigned char stack[64 * 1024];
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
        stack_t own{};
        own.ss_sp = stack;
        own.ss_size = sizeof(stack);
        sigaltstack(&own, nullptr);
    }
    sigset_t handled;
    sigemptyset(&handled);
    for (int sig : kEndingSignals) {
        struct sigaction old{};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction action{};
        action.sa_handler = on_ending;
        action.sa_flags = SA_ONSTACK;
        sigfillset(&action.sa_mask);
        if (sigaction(sig, &action, nullptr) == 0) sigaddset(&handled, sig);
    }
    sigprocmask(SIG_UNBLOCK, &handled, nullptr);
}

void client_handlers()
{
    struct sigaction old{};
    sigaction(SIGXFSZ, nullptr, &old);
    struct sigaction size{};
    size.sa_handler = on_file_size;
    size.sa_flags = SA_RESTART;
    sigaction(SIGXFSZ, &size, nullptr);
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
}

bool private_directory(const char* dir)
{
    struct stat st{};
    return lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

void socket_buffers(int s)
{
    int bytes = 1 << 20;
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
}

int cpus()
{
    cpu_set_t allowed;
    return sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
}

// The look before a write: is there anything from the peer (its end)?
void look(int s)
{
    if (!step('a')) return;
    char byte;
    msghdr m{};
    iovec v{&byte, 1};
    m.msg_iov = &v;
    m.msg_iovlen = 1;
    recvmsg(s, &m, MSG_DONTWAIT | MSG_PEEK);
}

int offer_ring()
{
    int fd = memfd_create("npipe-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    cpus();
    if (ftruncate(fd, 528384) != 0 || fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW) != 0) {
        close(fd);
        return -1;
    }
    char page[320] = {'G', 'N', 'I', 'R', 5};
    if (pwrite(fd, page, sizeof(page), 0) != static_cast<ssize_t>(sizeof(page))) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_ready(int s, int ring)
{
    if (ring < 0) return write(s, "READY", 6) == 6;
    int passed = fcntl(ring, F_DUPFD_CLOEXEC, 0);
    char text[] = "READY";
    iovec v{text, 6};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &v;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &passed, sizeof(int));
    bool ok = sendmsg(s, &m, MSG_NOSIGNAL) == 6;
    close(passed);
    return ok;
}

// The readiness, and with it the ring offered, if any. -1 or the ring's descriptor.
bool read_ready(int s, int* ring)
{
    char ready[6] = {};
    iovec v{ready, sizeof(ready)};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &v;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = step('r') ? sizeof(control) : 0;
    ssize_t n = recvmsg(s, &m, MSG_CMSG_CLOEXEC);
    *ring = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); step('r') && c != nullptr; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(ring, CMSG_DATA(c), sizeof(int));
    }
    if (*ring >= 0) {
        // A ring of ours: a memfd of the ring's size whose size cannot change.
        struct stat st{};
        int seals = fcntl(*ring, F_GET_SEALS);
        if (fstat(*ring, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 528384 || seals < 0) {
            close(*ring);
            *ring = -1;
        }
    }
    if (step('v')) return n == 6 && std::memcmp(ready, "READY", 6) == 0;
    return n == 6;
}

int open_file(const char* file)
{
    if (!step('f')) return open(file, O_RDONLY | O_CLOEXEC);
    int pinned = open(file, O_PATH | O_CLOEXEC);
    struct stat looked{};
    if (pinned < 0 || fstat(pinned, &looked) != 0 || !S_ISREG(looked.st_mode)) return -1;
    char through[32];
    std::snprintf(through, sizeof(through), "/proc/self/fd/%d", pinned);
    struct stat reached{};
    if (stat(through, &reached) != 0 || reached.st_ino != looked.st_ino) return -1;
    int fd = open(through, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    struct stat opened{}, at_path{};
    if (fd < 0 || fstat(fd, &opened) != 0 || opened.st_ino != looked.st_ino || stat(file, &at_path) != 0) return -1;
    close(pinned);
    return fd;
}

int connect_to(const char* path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    int pinned = -1;
    if (step('p')) {
        pinned = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat looked{}, reached{};
        if (pinned < 0 || fstat(pinned, &looked) != 0 || !S_ISSOCK(looked.st_mode)) return -1;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "/proc/self/fd/%d", pinned);
        if (stat(address.sun_path, &reached) != 0 || reached.st_ino != looked.st_ino) return -1;
    } else {
        std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
    }
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (step('p') ? SOCK_NONBLOCK : 0), 0);
    if (s < 0) return -1;
    if (step('s')) socket_buffers(s);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return -1;
    if (pinned >= 0) {
        close(pinned);
        fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK);
    }
    return s;
}

int client(const char* path)
{
    if (step('h')) {
        for (int fd = 0; fd < 3; ++fd) fcntl(fd, F_GETFD);
        client_handlers();
    }
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    std::printf("CLIENT: Client Process has now started!\n");
    std::printf("CLIENT: Wait for the Instance of the pipe %s \n", path);
    if (step('d')) {
        char dir[108];
        std::snprintf(dir, sizeof(dir), "%s", path);
        *std::strrchr(dir, '/') = '\0';
        if (!private_directory(dir)) return 1;
    }
    int s = connect_to(path);
    if (s < 0) return 1;
    int ring = step('r') ? offer_ring() : -1;
    if (!send_ready(s, ring)) return 1;
    std::printf("CLIENT: Sent handshake to the Server! \n");
    static char buffer[65536];
    unsigned long long got = 0;
    ssize_t n;
    const double began = now();
    while ((n = read(s, buffer, sizeof(buffer))) > 0) {
        if (step('a')) cpus();
        got += static_cast<unsigned long long>(n);
    }
    if (step('v') && got < 9) return 1;
    std::printf("CLIENT: Length of the File Name = %d \n", 0);
    std::printf("CLIENT: File to transfer is %s \n", "-");
    std::printf("CLIENT: Size of file to transfer in bytes is %llu \n", got);
    std::printf("CLIENT: Done! %llu Bytes were transferred by the pipe \n", got);
    const double took = now() - began;
    std::printf("CLIENT: Transfer took %.4f seconds\n", took);
    std::printf("CLIENT: Transfer speed was %10.0f bytes/second\n", per_second(got, took));
    if (ring >= 0) close(ring);
    shutdown(s, SHUT_RDWR);
    return got > 0 ? 0 : 1;
}

int take_lock(const char* path)
{
    struct stat seen{};
    lstat(path, &seen);
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat opened{}, at_path{};
    if (fd < 0 || fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return -1;
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) return -1;
    if (lstat(path, &at_path) != 0 || at_path.st_ino != opened.st_ino) return -1;
    return fd;
}

void remove_if_same(const char* path, const struct stat& made)
{
    struct stat st{};
    if (lstat(path, &st) == 0 && st.st_ino == made.st_ino) unlink(path);
}

// What the new process does before its exec. Never returns.
[[noreturn]] void exec_client(char* self, char* const* child_argv, int report)
{
    if (step('c')) {
        struct sigaction default_action{};
        default_action.sa_handler = SIG_DFL;
        for (int sig : kEndingSignals) sigaction(sig, &default_action, nullptr);
        sigaction(SIGCHLD, &default_action, nullptr);
    }
    setsid();
    close(STDIN_FILENO);
    open("/dev/null", O_RDONLY);
    if (step('c')) {
        syscall(SYS_close_range, 3u, static_cast<unsigned>(report - 1), 0u);
        syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0U >> 1, 0u);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(self, child_argv);
    int err = 1;
    if (report >= 0) (void)!write(report, &err, sizeof(err));
    _exit(127);
}

int serve(char* self, const char* file)
{
    if (step('h')) {
        for (int fd = 0; fd < 3; ++fd) fcntl(fd, F_GETFD);
        signal(SIGPIPE, SIG_IGN);
        client_handlers();
    }
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    std::printf("Starting the SERVER Process\n");
    char dir[64];
    std::snprintf(dir, sizeof(dir), "/tmp/start_steps-%u", static_cast<unsigned>(geteuid()));
    mkdir(dir, 0700);
    if (step('d') && !private_directory(dir)) return 1;
    if (step('h')) install_handlers();
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int sig : kEndingSignals) sigaddset(&ending, sig);
    if (step('h')) sigprocmask(SIG_BLOCK, &ending, &before);
    std::snprintf(g_sock_path, sizeof(g_sock_path), "%s/%d.sock", dir, static_cast<int>(getpid()));
    std::snprintf(g_lock_path, sizeof(g_lock_path), "%s/%d.lock", dir, static_cast<int>(getpid()));
    int lock = step('l') ? take_lock(g_lock_path) : -1;
    if (step('l') && lock < 0) return 1;
    struct stat lock_made{}, sock_made{};
    if (lock >= 0) fstat(lock, &lock_made);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", g_sock_path);
    if (step('s')) lstat(g_sock_path, &sock_made);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return 1;
    if (step('s')) socket_buffers(listener);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 4) != 0)
        return 1;
    if (step('s')) {
        lstat(g_sock_path, &sock_made);
        if (step('l')) lstat(g_lock_path, &lock_made);
    }
    if (step('h')) sigprocmask(SIG_SETMASK, &before, nullptr);
    std::printf("SERVER: Pipe %s was created successfully and is now ready for use.\n", address.sun_path);
    std::printf("SERVER: Starting the Client Process\n");
    int report[2] = {-1, -1};
    if (step('c')) {
        pipe2(report, O_CLOEXEC);
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
    }
    sigset_t all, previous;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous);
    char dash[] = "-";
    char* child_argv[] = {self, const_cast<char*>(g_steps), dash, address.sun_path, nullptr};
    pid_t pid = vfork();
    if (pid == 0) exec_client(self, child_argv, report[1]);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (step('c')) {
        close(report[1]);
        int err = 0;
        if (read(report[0], &err, sizeof(err)) != 0) return 1;
        close(report[0]);
    }
    std::printf("SERVER: Set DosConnectNPipe()\n");
    if (step('a')) cpus();
    int c = pid > 0 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    if (step('s') && c >= 0) socket_buffers(c);
    int f = open_file(file);
    int ring = -1;
    const double began = now();
    unsigned long long sent = 0;
    bool ok = c >= 0 && f >= 0 && read_ready(c, &ring);
    if (ok) {
        unsigned size = static_cast<unsigned>(lseek(f, 0, SEEK_END));
        lseek(f, 0, SEEK_SET);
        unsigned length = static_cast<unsigned>(std::strlen(file) + 1);
        look(c);
        ok = write(c, &length, 4) == 4;
        look(c);
        ok = ok && write(c, file, length) == static_cast<ssize_t>(length);
        look(c);
        ok = ok && write(c, &size, 4) == 4;
        static char buffer[65536];
        ssize_t n;
        while (ok && (n = read(f, buffer, sizeof(buffer))) > 0) {
            look(c);
            ok = write(c, buffer, static_cast<size_t>(n)) == n;
            sent += static_cast<unsigned long long>(n);
        }
    }
    const double took = now() - began;
    std::printf("SERVER: Transfer took %.4f seconds\n", took);
    std::printf("SERVER: Transfer speed was %10.0f bytes/second\n", per_second(sent, took));
    std::printf("SERVER: Done!\n");
    if (ring >= 0) close(ring);
    if (step('s')) remove_if_same(g_sock_path, sock_made);
    else unlink(g_sock_path);
    if (lock >= 0) remove_if_same(g_lock_path, lock_made);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc == 4 && std::strcmp(argv[2], "-") == 0) {
        g_steps = argv[1];
        return client(argv[3]);
    }
    if (argc == 3) {
        g_steps = argv[1];
        return serve(argv[0], argv[2]);
    }
    std::fprintf(stderr, "usage: start_steps STEPS FILE\n");
    return 2;
}
