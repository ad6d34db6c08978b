#include "process.h"

#include "interruption.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <thread>

extern char** environ;

namespace bench {
namespace {

bool tracing = false;
// Filled at a process's exit stop and copied into its Usage when it is reaped.
std::map<pid_t, long> peaks_kb;
std::set<pid_t> tracees_seen;   // stopped at least once
// An end can be waited for only once, so it is kept here until finish() asks for it.
std::vector<Usage> ended;        // reaped while waiting for another

// The pointers lead into `strings`, which must stay alive and unchanged while they are used; exec
// needs the closing null.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The peak of a process's own memory, from its status while it still has it.
long peak_resident_kb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Whether `tid` leads its thread group, rather than being another thread of it.
bool is_process(pid_t tid)
{
    std::ifstream status("/proc/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Tgid:", 0) == 0) return std::atol(line.c_str() + 5) == tid;
    return true;
}

// What a traced process stopped for: a first stop sets the options (then
// every descendant is traced too), an exit is where its peak is read, a
// signal is handed on.
void resume_traced(pid_t pid, int status)
{
    // A ptrace event sits above the usual 16 bits of the status: an exit stop reads 0x6057f,
    // giving event 6 with SIGTRAP as its signal. An ordinary signal stop gives event 0.
    int event = status >> 16;
    int signal = WSTOPSIG(status);
    bool first = tracees_seen.insert(pid).second;
    int pass_on = 0;
    if (event == PTRACE_EVENT_EXIT) {
        // A thread's end is not its process's: the process's peak, which
        // counts every thread's memory, is read when the process ends.
        if (is_process(pid)) peaks_kb[pid] = peak_resident_kb(pid);
    } else if (event == 0 && first) {
        // The stop after its exec, or a descendant's first SIGSTOP.
        ptrace(PTRACE_SETOPTIONS, pid, nullptr,
               PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                   PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL);
    } else if (event == 0) {
        // Without this the signal would be swallowed. The first stop's signal is not passed on, as
        // it belongs to the tracing itself.
        pass_on = signal;
    }
    ptrace(PTRACE_CONT, pid, nullptr, pass_on);
}

// Kills each child of this process that has not ended; true when there was one.
bool kill_live_children()
{
    const pid_t self = getpid();
    bool any = false;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return false;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') continue;
        std::ifstream stat_file(std::string("/proc/") + entry->d_name + "/stat");
        std::string stat;
        std::getline(stat_file, stat);
        // The name in brackets may hold anything; the state and the parent follow its last bracket.
        const std::size_t after_name = stat.rfind(')');
        if (after_name == std::string::npos || after_name + 4 > stat.size()) continue;
        const char state = stat[after_name + 2];
        const long parent = std::strtol(stat.c_str() + after_name + 4, nullptr, 10);
        if (parent != self || state == 'Z' || state == 'X') continue;
        kill(static_cast<pid_t>(pid), SIGKILL);
        any = true;
    }
    closedir(proc);
    return any;
}

}  // namespace

void kill_descendants()
{
    // A child's own children come here as it ends (this process is their
    // subreaper), so the tree is killed a generation at a time.
    const double deadline = now_seconds() + 0.5;
    while (kill_live_children() && now_seconds() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void become_subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

void trace_memory(bool on)
{
    tracing = on;
    peaks_kb.clear();
    // Pids can be used again; one left here would not count as new and would miss its options.
    tracees_seen.clear();
}

bool tracing_memory() { return tracing; }

const std::map<pid_t, long>& traced_peaks_kb() { return peaks_kb; }

pid_t start(const Spawn& spawn)
{
    // An ending that comes now finds the process started, and none after it.
    const auto not_now = hold_off_ending();
    std::vector<std::string> args = spawn.argv;
    std::vector<char*> argv = pointers(args);
    if (tracing) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        std::vector<char*> envp = pointers(env);
        pid_t pid = fork();
        if (pid != 0) return pid;
        int null_fd = open("/dev/null", O_RDWR);
        dup2(spawn.stdin_fd >= 0 ? spawn.stdin_fd : null_fd, STDIN_FILENO);
        dup2(spawn.stdout_fd >= 0 ? spawn.stdout_fd : null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (spawn.stdin_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, spawn.stdin_fd, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (spawn.stdout_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, spawn.stdout_fd, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int err = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return err == 0 ? pid : -1;
}

Usage finish(pid_t pid)
{
    auto is_wanted = [pid](const Usage& u) { return pid == -1 || u.pid == pid; };
    // The process may have been reaped during an earlier wait, and waiting for it again would
    // fail.
    auto already = std::find_if(ended.begin(), ended.end(), is_wanted);
    if (already != ended.end()) {
        Usage u = *already;
        ended.erase(already);
        return u;
    }
    for (;;) {
        Usage usage;
        // Traced processes that are not this one's children report here too.
        pid_t got = waitpid(tracing ? -1 : pid, &usage.status, tracing ? __WALL : 0);
        if (got < 0 && errno == EINTR) continue;
        // With no child left the fresh Usage still has pid -1, which is what ends finish_all's
        // loop.
        if (got < 0) return usage;
        if (WIFSTOPPED(usage.status)) {
            resume_traced(got, usage.status);
            continue;
        }
        usage.pid = got;
        auto peak = peaks_kb.find(got);
        if (peak != peaks_kb.end()) usage.peak_kb = peak->second;
        if (is_wanted(usage)) return usage;
        // Happens under tracing, for instance when a receiver ends while its sender is being
        // waited for.
        ended.push_back(usage);
    }
}

void tend_traced()
{
    if (!tracing) return;
    int status = 0;
    pid_t got;
    // Zero means that nothing has changed, a negative result that no child is left; both end the
    // loop.
    while ((got = waitpid(-1, &status, WNOHANG | __WALL)) > 0) {
        if (WIFSTOPPED(status)) {
            resume_traced(got, status);
            continue;
        }
        Usage usage;
        usage.pid = got;
        usage.status = status;
        auto peak = peaks_kb.find(got);
        if (peak != peaks_kb.end()) usage.peak_kb = peak->second;
        ended.push_back(usage);
    }
}

std::vector<Usage> finish_all()
{
    std::vector<Usage> reaped;
    // finish(-1) empties `ended` before it waits, so ends that were parked earlier are returned
    // too.
    for (Usage u = finish(-1); u.pid > 0; u = finish(-1)) reaped.push_back(u);
    return reaped;
}

double children_cpu_seconds()
{
    rusage ru {};
    // Counts only children already waited for and never goes back, so a run's share is the
    // difference between a reading before its start and one after its last reap.
    getrusage(RUSAGE_CHILDREN, &ru);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

double now_seconds()
{
    timespec t {};
    // Unaffected by changes to the system's date; only differences between two readings mean
    // anything.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace bench
