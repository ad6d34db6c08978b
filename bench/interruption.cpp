#include "interruption.h"

#include "process.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace bench {
namespace {

std::mutex ending;
// Never destroyed, so that an ending during the exit finds it whole.
std::function<void()>& undo_at_end = *new std::function<void()>;

sigset_t ending_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) sigaddset(&set, sig);
    return set;
}

[[noreturn]] void end_on(int sig)
{
    // Never unlocked: nothing may start or be made from here to the exit.
    ending.lock();
    kill_descendants();
    if (undo_at_end) undo_at_end();
    // Only now: standard error may be a pipe whose reader the signal ended too.
    const char line[] = "interrupted\n";
    ssize_t written = write(STDERR_FILENO, line, std::strlen(line));
    (void)written;
    _exit(128 + sig);
}

}  // namespace

void end_when_asked()
{
    static const sigset_t set = ending_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([] {
        int sig = 0;
        while (sigwait(&set, &sig) != 0) {
        }
        end_on(sig);
    }).detach();
}

std::unique_lock<std::mutex> hold_off_ending() { return std::unique_lock<std::mutex>(ending); }

void undo_on_ending(std::function<void()> undo) { undo_at_end = std::move(undo); }

}  // namespace bench
