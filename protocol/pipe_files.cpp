#include "pipe_files.h"

#include "npipe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace npipe::detail {
namespace {

// A process creates a pipe or two; each entry is complete before it is
// marked used, so a signal handler never sees half of one.
constexpr int kMaxHeld = 8;
constexpr std::size_t kPathRoom = 128;

struct HeldFile {
    char path[kPathRoom];
    dev_t dev;
    ino_t ino;
};

struct HeldPipe {
    HeldFile socket;
    HeldFile lock;
    int lock_fd;
    volatile sig_atomic_t used;
};

HeldPipe held[kMaxHeld];

// Only if it is still the very file we made: another may have replaced it.
void remove_if_ours(const HeldFile& file)
{
    struct stat st {};
    if (lstat(file.path, &st) == 0 && st.st_dev == file.dev && st.st_ino == file.ino) unlink(file.path);
}

// Async-signal-safe: lstat and unlink only. The socket goes first, while the
// lock still shows the name as taken.
void remove_held(HeldPipe& pipe)
{
    if (!pipe.used) return;
    pipe.used = 0;
    remove_if_ours(pipe.socket);
    remove_if_ours(pipe.lock);
}

void remove_all_held()
{
    for (HeldPipe& pipe : held) remove_held(pipe);
}

void on_ending_signal(int sig)
{
    int saved_errno = errno;
    remove_all_held();
    errno = saved_errno;
    // The handler was reset on entry: the process now ends by the signal as it would have.
    raise(sig);
}

void install_cleanup_once()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(remove_all_held);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal the process was started with ignored stays ignored; one it handles itself stays its own.
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = on_ending_signal;
        sigfillset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(sig, &action, nullptr);
    }
}

bool fill_held_file(const std::string& path, HeldFile* file)
{
    struct stat st {};
    if (path.size() >= kPathRoom || lstat(path.c_str(), &st) != 0) return false;
    std::memcpy(file->path, path.c_str(), path.size() + 1);
    file->dev = st.st_dev;
    file->ino = st.st_ino;
    return true;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

int take_name_lock(const Endpoint& endpoint, int* lock_fd)
{
    const char* path = endpoint.lock_path.c_str();
    // Each retry follows a change that a racing server made; a few suffice.
    for (int attempt = 0; attempt < 16; ++attempt) {
        int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
        if (fd < 0 && errno == ELOOP) {
            unlink(path);  // a symbolic link is nobody's lock
            continue;
        }
        if (fd < 0) return errno;
        struct stat opened {};
        if (fstat(fd, &opened) != 0) {
            int err = errno;
            ::close(fd);
            return err;
        }
        if (!S_ISREG(opened.st_mode)) {
            ::close(fd);
            unlink(path);
            continue;
        }
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file
        if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
            int err = (errno == EAGAIN || errno == EACCES) ? kPipeBusy : errno;
            ::close(fd);
            return err;
        }
        struct stat at_path {};
        if (lstat(path, &at_path) != 0 || !same_file(opened, at_path)) {
            ::close(fd);  // removed or replaced since we opened it: not the name's lock any more
            continue;
        }
        *lock_fd = fd;
        return 0;
    }
    return kPipeBusy;
}

bool name_is_held(const Endpoint& endpoint)
{
    int fd = ::open(endpoint.lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    bool held_now = false;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        held_now = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    }
    ::close(fd);
    return held_now;
}

void remember_pipe_files(const Endpoint& endpoint, int lock_fd)
{
    install_cleanup_once();
    // Past the table's room (or a path too long for it) the files stay, as
    // after a kill, and the next create of the name reclaims them.
    for (HeldPipe& pipe : held) {
        if (pipe.used) continue;
        if (!fill_held_file(endpoint.socket_path, &pipe.socket) || !fill_held_file(endpoint.lock_path, &pipe.lock))
            return;
        pipe.lock_fd = lock_fd;
        pipe.used = 1;
        return;
    }
}

void remove_pipe_files(int lock_fd)
{
    for (HeldPipe& pipe : held) {
        if (pipe.used && pipe.lock_fd == lock_fd) remove_held(pipe);
    }
}

}  // namespace npipe::detail
