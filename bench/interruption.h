// The benchmark's end when asked: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1
// or SIGUSR2 ends it within a second wherever it is (making a file, in a
// warm-up, waiting for a contender that never ends). One thread waits for
// them; the others keep them blocked. It kills every process the benchmark
// started and all they started, undoes what the benchmark made (its scratch
// files), prints "interrupted" and exits 128 plus the signal's number (130
// for SIGINT, 143 for SIGTERM).
#pragma once

#include <functional>
#include <mutex>

namespace bench {

// Blocks those signals in this thread and in every thread it starts from
// now on, and starts the thread that waits for them. Call it first, before
// any thread or process is started.
void end_when_asked();

// Held while the benchmark starts a process or makes a file: an ending that
// comes meanwhile waits for it, so that it finds the process to kill and the
// file to remove, and nothing starts or is made after it.
std::unique_lock<std::mutex> hold_off_ending();

// What the ending undoes after the processes are gone; empty for nothing.
// Call it holding hold_off_ending(), as the undoing runs under it.
void undo_on_ending(std::function<void()> undo);

}  // namespace bench
