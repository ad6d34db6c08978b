// SESMGR on POSIX. A session is an independent process in its own session
// and process group. A Ctrl-C at the server's terminal leaves it running.
#include "os2.h"

#include "cmdline.h"
#include "crt.h"
#include "error_codes.h"
#include "handled_signals.h"
#include "session_process.h"
#include "startdata.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Each session is reaped when it ends, so none is left a zombie.
// No other child is touched.
constexpr int kMaxSessions = 16;
volatile pid_t started_sessions[kMaxSessions];

void reap_sessions(int)
{
    int saved_errno = errno;
    for (volatile pid_t& pid : started_sessions) {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid) pid = 0;
    }
    errno = saved_errno;
}

bool record_session(pid_t pid)
{
    for (volatile pid_t& slot : started_sessions) {
        if (slot == 0) {
            slot = pid;
            return true;
        }
    }
    return false;
}

int install_reaper()
{
    struct sigaction action {};
    action.sa_handler = reap_sessions;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    return platform::posix::handle_signal(SIGCHLD, action) ? 0 : errno;
}


int spawn_session(const STARTDATA& sd, pid_t* pid)
{
    bool dos_session = os2::is_dos_session(sd);
    std::string inputs = sd.PgmInputs != nullptr ? reinterpret_cast<const char*>(sd.PgmInputs) : "";
    std::vector<std::string> words = platform::split_command_line(inputs, dos_session);

    std::vector<char*> argv;
    argv.push_back(sd.PgmName);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // The runtime ignores SIGPIPE for this process alone. The session gets
    // SIGPIPE as this process found it.
    platform::posix::SessionProgram program{sd.PgmName, argv.data(), environ, crt::broken_pipe_signal_was_default()};
    return platform::posix::start_session_process(program, pid);
}

// The command line's words are copies, which need memory.
int spawn_session_or_enomem(const STARTDATA& sd, pid_t* pid)
{
    try {
        return spawn_session(sd, pid);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

}  // namespace

APIRET DosStartSession(PSTARTDATA psd, PULONG pidSession, PPID ppid)
{
    if (APIRET rc = os2::check_start_record(psd); rc != NO_ERROR) return rc;

    // SIGCHLD waits until the new pid is on record, so a session that ends at
    // once is still reaped.
    sigset_t child, previous;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, &previous);
    pid_t pid = 0;
    int err = install_reaper();
    if (err == 0) err = spawn_session_or_enomem(*psd, &pid);
    // Past the table's room a session still runs. It is reaped when this process ends.
    if (err == 0) (void)record_session(pid);
    sigprocmask(SIG_SETMASK, &previous, nullptr);

    if (err != 0) {
        os2::report_failing_object(*psd);
        return platform::code_from_errno(err, platform::kGeneralFailure);
    }
    if (pidSession != nullptr) *pidSession = static_cast<ULONG>(pid);
    if (ppid != nullptr) *ppid = static_cast<PID>(pid);
    return NO_ERROR;
}
