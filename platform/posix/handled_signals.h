// The signals the layer has given a handler of its own.
// A started process (session_process.h) resets only these before its exec.
// Asking after every signal was 128 system calls of a one-byte run's 330.
#pragma once

#include <signal.h>

namespace platform::posix {

// sigaction(sig, &action, nullptr), remembering `sig` when it took.
bool handle_signal(int sig, const struct sigaction& action);

// The same, only where nobody in the process handles or ignores `sig`: one
// call, and a second to put back what was there. Hold `sig` blocked around
// it, as the layer's handler stands there a moment either way. False when
// it left the signal as it was, or the call failed.
bool handle_signal_if_default(int sig, const struct sigaction& action);

// Only a load, so the new process may ask it before its exec.
bool has_layer_handler(int sig);

// True when nobody in the process handles `sig`, so the layer may.
// With `or_ignored`, an ignored signal counts as unhandled too.
bool has_default_action(int sig, bool or_ignored = false);

}  // namespace platform::posix
