#include "pipe_files.h"

#include "handled_signals.h"
#include "npipe_errors.h"
#include "pinned_file.h"
#include "signal_stack.h"
#include "stack_reserve.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace npipe::detail {
namespace {

// A process creates a pipe or two.
// An entry is complete before it is marked used, and its files are gone
// before it is marked unused. So a handler never sees half of one and never
// misses a whole one.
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

// Every catchable signal whose default action ends the process.
// SIGIO and the real-time signals are left out: a process asks the kernel
// for those itself, for a descriptor's readiness.
constexpr int kEndingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,
    SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Those whose handler is ours. Complete before the first handler is installed.
sigset_t handled;

// Another server may have replaced the file we made.
void remove_if_ours(const HeldFile& file)
{
    struct stat st {};
    if (lstat(file.path, &st) == 0 && st.st_dev == file.dev && st.st_ino == file.ino) unlink(file.path);
}

// Async-signal-safe: lstat and unlink only.
// The socket goes first, while the lock still shows the name as taken.
// A signal in the midst of this finds the entry still used and does it again.
void remove_held(HeldPipe& pipe)
{
    if (!pipe.used) return;
    std::atomic_signal_fence(std::memory_order_acquire);
    remove_if_ours(pipe.socket);
    remove_if_ours(pipe.lock);
    std::atomic_signal_fence(std::memory_order_release);
    pipe.used = 0;
}

void remove_all_held()
{
    for (HeldPipe& pipe : held) remove_held(pipe);
}

// Runs with every signal blocked, so any further signal waits until the
// files are gone. A handler reset on entry would let a second copy end the
// process first. Then the process ends by the signal itself, as it would
// have without us. Never returns.
void on_ending_signal(int sig)
{
    remove_all_held();
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigaction(sig, &default_action, nullptr);
    raise(sig);  // pending until let through
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

void install_cleanup_once()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(remove_all_held);
    platform::posix::give_handlers_a_stack();
    // Each is set in one call and put back where it was not at its default.
    // Held meanwhile, so an ignored one that comes then is still dropped.
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int sig : kEndingSignals) sigaddset(&ending, sig);
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    sigemptyset(&handled);
    for (int sig : kEndingSignals) {
        struct sigaction action {};
        action.sa_handler = on_ending_signal;
        action.sa_flags = SA_ONSTACK;
        sigfillset(&action.sa_mask);
        if (platform::posix::handle_signal_if_default(sig, action)) sigaddset(&handled, sig);
    }
    // Some supervisors leave them blocked. The server could then be ended only
    // by a kill that leaves its files.
    for (int sig : kEndingSignals)
        if (sigismember(&handled, sig)) sigdelset(&before, sig);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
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

using platform::posix::same_file;

// `st` is not a regular file. A directory goes only when empty, else EISDIR.
// 0 or an errno value.
int remove_in_the_way(const char* path, const struct stat& st)
{
    if ((S_ISDIR(st.st_mode) ? rmdir(path) : unlink(path)) == 0 || errno == ENOENT) return 0;
    return (errno == ENOTEMPTY || errno == EEXIST) ? EISDIR : errno;
}

// The pipe directory's own lock. Every server of ours holds it while it
// removes what stands at a lock file's path.
// Only a regular file there can be a live lock, and a server removes a
// regular file only when it is its own. So under this lock, anything else a
// server saw there stays as it was until it removes it. It never removes a
// live lock that another server put in its place.
// The wait lets the ending signals through: no file of this create exists yet.
int lock_directory(const std::string& lock_path, int* dir_fd)
{
    std::string dir = lock_path.substr(0, lock_path.rfind('/'));
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    sigset_t before;
    pthread_sigmask(SIG_UNBLOCK, &handled, &before);
    int rc;
    do {
        rc = flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    int err = rc == 0 ? 0 : errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (err != 0) {
        ::close(fd);
        return err;
    }
    *dir_fd = fd;
    return 0;
}

// Only if `seen`, not a regular file, is still what stands there.
int replace_planted(const std::string& lock_path, const struct stat& seen)
{
    int dir_fd = -1;
    if (int err = lock_directory(lock_path, &dir_fd); err != 0) return err;
    int err = 0;
    struct stat now {};
    if (lstat(lock_path.c_str(), &now) == 0 && same_file(now, seen) && !S_ISREG(now.st_mode))
        err = remove_in_the_way(lock_path.c_str(), now);
    ::close(dir_fd);  // and with it the directory's lock
    return err;
}

}  // namespace

EndingSignalsHeld::EndingSignalsHeld()
{
    install_cleanup_once();
    platform::posix::reserve_stack();
    pthread_sigmask(SIG_BLOCK, &handled, &before_);
}

EndingSignalsHeld::~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

int take_name_lock(const Endpoint& endpoint, int* lock_fd)
{
    const char* path = endpoint.lock_path.c_str();
    // Each retry follows a change that a racing server made; a few suffice.
    for (int attempt = 0; attempt < 16; ++attempt) {
        struct stat seen {};
        if (lstat(path, &seen) == 0 && !S_ISREG(seen.st_mode)) {
            // Nobody's lock: a link, socket, FIFO, device or directory.
            if (int err = replace_planted(endpoint.lock_path, seen); err != 0) return err;
            continue;
        }
        // Made here or found: only a file this create made is its to remove when the lock fails.
        constexpr int kOpenFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        bool made = true;
        int fd = ::open(path, kOpenFlags | O_CREAT | O_EXCL, 0600);
        if (fd < 0 && errno == EEXIST) {
            made = false;
            fd = ::open(path, kOpenFlags);
            if (fd < 0 && errno == ENOENT) continue;  // removed since we looked
        }
        if (fd < 0) {
            int err = errno;
            if (lstat(path, &seen) == 0 && !S_ISREG(seen.st_mode)) continue;  // planted since we looked
            return err;
        }
        struct stat opened {};
        if (fstat(fd, &opened) != 0) {
            int err = errno;
            ::close(fd);
            return err;
        }
        if (!S_ISREG(opened.st_mode)) {
            ::close(fd);  // planted since we looked
            continue;
        }
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file
        if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
            int err = (errno == EAGAIN || errno == EACCES) ? kPipeBusy : errno;
            // A lock that cannot be had here at all leaves no file of ours.
            // A busy one is another's.
            struct stat at_path {};
            if (err != kPipeBusy && made && lstat(path, &at_path) == 0 && same_file(opened, at_path)) unlink(path);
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

int clear_socket_path(const Endpoint& endpoint)
{
    const char* path = endpoint.socket_path.c_str();
    struct stat st {};
    if (lstat(path, &st) != 0) return errno == ENOENT ? 0 : errno;
    return remove_in_the_way(path, st);
}

void drop_name_lock(const Endpoint& endpoint, int lock_fd)
{
    struct stat ours {};
    struct stat at_path {};
    if (fstat(lock_fd, &ours) == 0 && lstat(endpoint.lock_path.c_str(), &at_path) == 0 && same_file(ours, at_path))
        unlink(endpoint.lock_path.c_str());
    ::close(lock_fd);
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
    // Past the table's room, or with a path too long for it, the files stay
    // as after a kill. The next create of the name reclaims them.
    for (HeldPipe& pipe : held) {
        if (pipe.used) continue;
        if (!fill_held_file(endpoint.socket_path, &pipe.socket) || !fill_held_file(endpoint.lock_path, &pipe.lock))
            return;
        pipe.lock_fd = lock_fd;
        // A handler reads the plain stores above once the mark is set, so they must not move past it.
        std::atomic_signal_fence(std::memory_order_release);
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
