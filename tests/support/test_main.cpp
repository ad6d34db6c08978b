// Every test run gets a pipe directory of its own, so runs never meet each
// other's pipes and children started by the tests inherit the same place.
#include "test_cpus.h"
#include "test_deadline.h"
#include "test_directories.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

// A suite started in the background by a script, or under nohup, inherits
// some of these ignored, and so would every program a test starts: a server
// that a test ends with SIGINT would then wait on, and the test with it. The
// programs keep what they were started with, so the tests start them as a
// foreground run would.
void restore_default_ending_signals()
{
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM}) std::signal(sig, SIG_DFL);
}

}  // namespace

int main(int argc, char** argv)
{
    restore_default_ending_signals();
    const std::string dir = testing_support::make_test_directory("test");
    if (dir.empty()) return 2;
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    testing::InitGoogleTest(&argc, argv);
    testing_support::install_test_deadline();
    testing_support::install_test_cpus_check();
    int result = RUN_ALL_TESTS();
    std::string cleanup = "rm -rf '" + dir + "'";
    (void)std::system(cleanup.c_str());
    return result;
}
