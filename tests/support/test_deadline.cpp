/*
 * Gives each test an alarm that, when it fires, prints the test's name and what it was waiting
 * for, kills the tracked processes and ends the whole test binary. The handler may interrupt any
 * code, so it uses only write, kill, _exit and atomics over fixed storage.
 */
#include "test_deadline.h"

#include "process.h"
#include "test_directories.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

namespace testing_support {
namespace {

// Read by the signal handler: fixed storage, written only outside it.
char test_name[256];
std::atomic<const char*> waiting_for{nullptr};
constexpr int kTracked = 64;
// A slot holds a process number, a process group's number negated, or 0 when free.
std::atomic<pid_t> tracked[kTracked];

void say(const char* text) { (void)!write(STDERR_FILENO, text, std::strlen(text)); }

void on_deadline(int)
{
    say("\n");
    say(test_name);
    say(": no end within the test's deadline");
    if (const char* what = waiting_for.load()) {
        say(", waiting for ");
        say(what);
    }
    say("; ending it and what it started\n");
    for (auto& slot : tracked) {
        // The two tests below leave out 0, 1 and -1: kill would take 0 as this process's own group
        // and -1 as every process it may signal.
        pid_t p = slot.load();
        if (p > 1) kill(p, SIGKILL);
        if (p < -1) kill(p, SIGKILL);
    }
    _exit(1);
}

class DeadlineListener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& info) override
    {
        std::string name = std::string(info.test_suite_name()) + "." + info.name();
        // The last byte is never written, so a name cut short still ends in zero.
        std::strncpy(test_name, name.c_str(), sizeof(test_name) - 1);
        waiting_for.store(nullptr);
        alarm(static_cast<unsigned>(kTestDeadline.count()));
    }
    void OnTestEnd(const testing::TestInfo&) override { alarm(0); }
};

}  // namespace

void install_test_deadline()
{
    struct sigaction action {};
    action.sa_handler = on_deadline;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    testing::UnitTest::GetInstance()->listeners().Append(new DeadlineListener);
}

// Keeping the previous text lets waits nest; `what` must outlive this object, as only its pointer
// is stored.
WaitingFor::WaitingFor(const char* what) : previous_(waiting_for.exchange(what)) {}

WaitingFor::~WaitingFor() { waiting_for.store(previous_); }

void leave_test_deadline()
{
    signal(SIGALRM, SIG_DFL);
    // The copied slots name the parent's processes, which the forked copy must not kill.
    for (auto& slot : tracked) slot.store(0);
}

void track_process(pid_t pid_or_group)
{
    for (auto& slot : tracked) {
        // A failed exchange overwrites this with the slot's value, so it is set anew for each
        // slot.
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid_or_group)) return;
    }
}

void untrack_process(pid_t pid_or_group)
{
    for (auto& slot : tracked) {
        pid_t expected = pid_or_group;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

std::string make_test_directory(const char* kind)
{
    // mkdtemp replaces the X's in place, so the pattern becomes the directory's path; on failure
    // the result is empty.
    std::string pattern = std::string("/tmp/npipe-") + kind + "-" + std::to_string(getpid()) + "-XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

}  // namespace testing_support
