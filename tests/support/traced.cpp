/*
 * Builds strace command lines that delay or fail one system call of a program, then finds and
 * watches that program once it runs. The builders only put argument lists together, through one
 * shared helper; starting them is left to the caller. With strace's pid in hand, the caller gets
 * the traced process first and asks about its held call after that, all of it read from /proc.
 */
#include "traced.h"

#include "transfer_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace testing_support {
namespace {

// Empty when the link cannot be read, as for a process already gone: the error code keeps
// read_symlink from throwing.
std::string executable_of(pid_t pid)
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

// The program goes last, since strace takes the first word that is no option as the command. Its
// log goes to /dev/null, so it never mixes with the program's stderr.
std::vector<std::string> under_strace(std::vector<std::string> options, const std::string& path,
                                      const std::vector<std::string>& argv)
{
    options.insert(options.begin(), {"/usr/bin/strace", "-o", "/dev/null"});
    if (!path.empty()) options.insert(options.end(), {"-P", path});
    options.insert(options.end(), argv.begin(), argv.end());
    return options;
}

}  // namespace

bool have_strace() { return access("/usr/bin/strace", X_OK) == 0; }

std::vector<std::string> held_at(const std::string& call, const std::string& path, int hold_us,
                                 const std::vector<std::string>& argv)
{
    // The delay is in microseconds: 500000 holds the call for half a second.
    return under_strace({"-e", "trace=" + call, "-e", "inject=" + call + ":delay_enter=" + std::to_string(hold_us)},
                        path, argv);
}

std::vector<std::string> held_after(const std::string& call, const std::string& path, int hold_us,
                                    const std::vector<std::string>& argv)
{
    return under_strace({"-e", "trace=" + call, "-e", "inject=" + call + ":delay_exit=" + std::to_string(hold_us)},
                        path, argv);
}

std::vector<std::string> failing_at(const std::string& call, const std::string& error, const std::string& when,
                                    const std::string& path, const std::vector<std::string>& argv)
{
    return under_strace({"-e", "trace=" + call, "-e", "inject=" + call + ":error=" + error + ":when=" + when}, path,
                        argv);
}

ChildOptions traced_options(const std::string& cwd)
{
    ChildOptions options;
    options.cwd = cwd;
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Added at the end because the later setting of a repeated option wins; whatever the caller's
    // environment asked for besides stays.
    options.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    return options;
}

FoundProcess traced_by(pid_t strace)
{
    const std::string tracer = executable_of(strace);
    FoundProcess traced;
    eventually([&] {
        for (pid_t child : children_of(strace)) {
            FoundProcess held(child, strace);
            std::string program = executable_of(child);
            // A child that strace forked shows strace's own executable until it executes another,
            // which tells its helpers from the program.
            if (held.found() && !program.empty() && program != tracer) traced = std::move(held);
        }
        return traced.found();
    });
    return traced;
}

bool held_in(pid_t pid, long call)
{
    // The space after the number keeps call 1 from matching a line that begins with 10.
    return read_text("/proc/" + std::to_string(pid) + "/syscall").rfind(std::to_string(call) + " ", 0) == 0;
}

bool wait_until_held_in(pid_t pid, long call)
{
    eventually([&] { return held_in(pid, call) || has_ended(pid); });
    // Asked again, since the wait also ends when the process does or at its time limit.
    return held_in(pid, call);
}

}  // namespace testing_support
