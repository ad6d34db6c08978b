// Programs run under strace, which holds a chosen system call for a while
// (so that a signal, a swap or a second process comes exactly then) or makes
// it fail with a chosen error, as a kernel or a container profile may.
#pragma once

#include "child.h"
#include "process.h"

#include <string>
#include <vector>

namespace testing_support {

bool have_strace();

// `argv` under strace, with each call in `calls` held at its entry for
// `hold_us` (restricted to `path` as its argument, unless empty).
std::vector<std::string> held_at(const std::string& call, const std::string& path, int hold_us,
                                 const std::vector<std::string>& argv);

// The same, held at the call's exit instead: its work done, its result not yet seen.
std::vector<std::string> held_after(const std::string& call, const std::string& path, int hold_us,
                                    const std::vector<std::string>& argv);

// `argv` under strace (without following its children), with the `when`-th
// call of `call` (restricted to `path`, unless empty) failing with `error`
// (an errno name, "EPERM") instead of being made. `when` may be a strace
// range ("1", "2+").
std::vector<std::string> failing_at(const std::string& call, const std::string& error, const std::string& when,
                                    const std::string& path, const std::vector<std::string>& argv);

// What a process under strace needs: the leak check of a sanitized build
// cannot run under a tracer, and would end it with 1.
ChildOptions traced_options(const std::string& cwd);

// The process that strace runs, once it runs that program: strace first
// forks children of its own that test what the kernel allows and end, and
// one of those taken for the traced program would end before any hold.
FoundProcess traced_by(pid_t strace);

// Whether `pid` is held at the entry of the system call numbered `call`.
bool held_in(pid_t pid, long call);

// Waits until `pid` is held in `call`; false if it ended first.
bool wait_until_held_in(pid_t pid, long call);

}  // namespace testing_support
