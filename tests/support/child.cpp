#include "child.h"

#include "test_deadline.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testing_support {
namespace {

std::vector<std::string> merged_environment(const std::map<std::string, std::string>& extra)
{
    std::map<std::string, std::string> all;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::size_t eq = entry.find('=');
        if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : extra) all[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : all) out.push_back(k + "=" + v);
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const ChildOptions& options)
{
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

    std::vector<std::string> args = argv;
    std::vector<std::string> env = merged_environment(options.env);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    // A process group of its own, so that whatever it starts in that group
    // ends with it (see the destructor).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    int err = posix_spawn(&pid_, args[0].c_str(), &actions, &attributes, argp.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    if (err != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(err));
    track_process(-pid_);
}

Child::~Child()
{
    // Reaped only here: until then the leader's number, and with it its
    // group's, cannot go to another process, so the group is ours to kill.
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        untrack_process(-pid_);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

// Moves whatever is ready from the child's output into out_ and err_. False
// once both are closed or the deadline has passed.
bool Child::pump(std::chrono::steady_clock::time_point deadline)
{
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    int n = poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    int* fd_of[2] = {&out_fd_, &err_fd_};
    std::string* text_of[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
        if (got > 0) {
            text_of[i]->append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            close(*fd_of[i]);
            *fd_of[i] = -1;
        }
    }
    return true;
}

bool Child::wait_for_output(const std::string& text, std::chrono::milliseconds timeout)
{
    WaitingFor waiting("a line of output from a program the test started");
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_.find(text) == std::string::npos) {
        if (!pump(deadline)) return out_.find(text) != std::string::npos;
    }
    return true;
}

int Child::finish(std::chrono::milliseconds timeout)
{
    WaitingFor waiting("the end of a program the test started");
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pump(deadline)) {
    }
    if (out_fd_ >= 0 || err_fd_ >= 0) {
        // Still open at the deadline: the child (or something it started) hangs.
        timed_out_ = true;
        ::kill(-pid_, SIGKILL);
    }
    if (!ended_) ended(0);
    return status_;
}

void Child::signal(int sig) { ::kill(pid_, sig); }

bool Child::running() { return !ended(WNOHANG); }

// Whether the child has ended, waiting for it unless `flags` say WNOHANG; it
// stays a zombie, unreaped, until the destructor.
bool Child::ended(int flags)
{
    if (ended_) return true;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | flags) != 0 || info.si_pid != pid_)
        return false;
    // The same status waitpid would give.
    switch (info.si_code) {
    case CLD_EXITED: status_ = (info.si_status & 0xff) << 8; break;
    case CLD_KILLED: status_ = info.si_status; break;
    default: status_ = info.si_status | 0x80; break;  // CLD_DUMPED
    }
    ended_ = true;
    return true;
}

int RunResult::exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

RunResult run(const std::vector<std::string>& argv, const ChildOptions& options, std::chrono::milliseconds timeout)
{
    Child child(argv, options);
    int status = child.finish(timeout);
    return {status, child.out(), child.err()};
}

std::string binary(const std::string& name) { return std::string(TEST_BINARY_DIR) + "/" + name; }

}  // namespace testing_support
