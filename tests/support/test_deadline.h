// Every test has a deadline of its own, well inside ctest's: a wait in the
// code under test that never ends fails the test with a line that names it,
// and ends what the test started, instead of holding the run until ctest
// kills it. Each wait of a test is bounded besides (child.h, deadline.h);
// this is the last guard.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace testing_support {

// How long any one test may take; more where a sanitizer slows every call.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::chrono::seconds kTestDeadline{200};
#else
inline constexpr std::chrono::seconds kTestDeadline{90};
#endif

// Installs the deadline around every test of this process (test_main.cpp).
void install_test_deadline();

// Names what the test waits for while this lives, for the line the deadline prints.
class WaitingFor {
public:
    explicit WaitingFor(const char* what);
    ~WaitingFor();
    WaitingFor(const WaitingFor&) = delete;
    WaitingFor& operator=(const WaitingFor&) = delete;

private:
    const char* previous_;
};

// The processes the deadline kills before the test process ends: a child,
// or (negative) a child's process group. Until reaped, the number is ours.
void track_process(pid_t pid_or_group);
void untrack_process(pid_t pid_or_group);

}  // namespace testing_support
