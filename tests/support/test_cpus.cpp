/*
 * Compares the process's CPU set at the end of each test with the one saved at its start. A
 * difference fails that test and the saved set is put back, so later tests start from the same
 * CPUs.
 */
#include "test_cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace testing_support {
namespace {

class CpusListener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override
    {
        known_ = sched_getaffinity(0, sizeof(at_start_), &at_start_) == 0;
    }

    // Runs before the result is printed, so a failure added here is the test's.
    void OnTestEnd(const testing::TestInfo&) override
    {
        cpu_set_t now;
        // Without a set saved at the start there is nothing to compare.
        if (!known_ || sched_getaffinity(0, sizeof(now), &now) != 0 || CPU_EQUAL(&now, &at_start_)) return;
        ADD_FAILURE() << "the test left this process on " << CPU_COUNT(&now) << " of the " << CPU_COUNT(&at_start_)
                      << " CPUs it started with; the later tests would get the rules for that count";
        sched_setaffinity(0, sizeof(at_start_), &at_start_);
    }

    cpu_set_t at_start_{};
    bool known_ = false;
};

}  // namespace

// The listener list owns the object and deletes it.
void install_test_cpus_check() { testing::UnitTest::GetInstance()->listeners().Append(new CpusListener); }

}  // namespace testing_support
