// Every test run gets a pipe directory of its own, so runs never meet each
// other's pipes and children started by the tests inherit the same place.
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
    char dir[] = "/tmp/npipe-test-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 2;
    setenv("XDG_RUNTIME_DIR", dir, 1);
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    std::string cleanup = std::string("rm -rf '") + dir + "'";
    (void)std::system(cleanup.c_str());
    return result;
}
