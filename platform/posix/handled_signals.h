// The signals this process's layer has given a handler of its own. A process
// started from this one (session_process.h) sets only these back to their
// default before its exec, rather than asking after every signal there is:
// that walk was 128 system calls of a one-byte run's 330.
#pragma once

#include <signal.h>

namespace platform::posix {

// sigaction(sig, &action, nullptr), remembering `sig` when it took.
bool handle_signal(int sig, const struct sigaction& action);

// Whether `sig` got a handler through handle_signal. A load and nothing
// else, so the new process may ask it before its exec.
bool has_layer_handler(int sig);

// Whether the action of `sig` is the default one, or also ignore where
// `or_ignored`: then nobody in the process handles it, and the layer may.
// A signal the process was started with ignored, or that another part of it
// handles, stays as it is.
bool has_default_action(int sig, bool or_ignored = false);

}  // namespace platform::posix
