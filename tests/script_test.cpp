// What a test script leaves behind when it is ended from outside: by ctest
// at its time-out, by Ctrl-C, by a closed terminal. build_transfer.sh makes a
// work directory with a file of up to 4 GiB in it and runs the programs
// under timeout(1) in a process group of their own; the server here is a
// stand-in that records its pid and then waits, so the script is ended in
// the middle of a run.
#include "case_name.h"
#include "child.h"
#include "process.h"
#include "transfer_fixture.h"

#include <gtest/gtest.h>
#include <glob.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::Child;
using testing_support::eventually;
using testing_support::FoundProcess;

const std::string kScripts = TESTS_SOURCE_DIR;

std::vector<std::string> matching(const std::string& pattern)
{
    std::vector<std::string> paths;
    glob_t found{};
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0)
        for (std::size_t i = 0; i < found.gl_pathc; ++i) paths.emplace_back(found.gl_pathv[i]);
    globfree(&found);
    return paths;
}

// The script's run, ended with the test whichever way the test leaves.
struct HeldRun {
    FoundProcess server;
    ~HeldRun()
    {
        if (!server.signal_group(SIGKILL)) server.signal(SIGKILL);
        eventually([&] { return server.ended(); }, std::chrono::seconds(10));
    }
};

// And the script's directory, after the script and its run.
struct RemovedAtTheEnd {
    std::string dir;
    ~RemovedAtTheEnd()
    {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

struct EndCase {
    const char* name;
    int sig;
    bool to_group;  // as a terminal sends it: to the whole foreground group
    bool caught;    // false: only the sweep of stale directories can take the directory
};

class BuildTransferEnded : public testing_support::ScratchDirectory, public testing::WithParamInterface<EndCase> {};

TEST_P(BuildTransferEnded, LeavesNoDirectoryAndNoProcess)
{
    const EndCase& c = GetParam();
    const std::string server = make_file("server.sh", "#!/bin/sh\necho $$ > server.pid\nexec sleep 60\n");
    chmod(server.c_str(), 0755);
    RemovedAtTheEnd removed;  // declared first, so it goes last
    auto script = std::make_unique<Child>(
        std::vector<std::string>{kScripts + "/build_transfer.sh", "--size", "1", server, "/bin/true"});
    // Until `script` is reaped, no other process can have its number.
    const std::string work_pattern = "/tmp/npipe-build-" + std::to_string(script->pid()) + "-*";
    std::string pid_file;
    ASSERT_TRUE(eventually([&] {
        std::vector<std::string> works = matching(work_pattern + "/server.pid");
        if (works.empty()) return false;
        pid_file = works[0];
        return std::ifstream(pid_file).peek() != EOF;
    })) << "the stand-in server never started";
    const std::string work = std::filesystem::path(pid_file).parent_path();
    removed.dir = work;
    pid_t server_pid = 0;
    std::ifstream(pid_file) >> server_pid;
    HeldRun run{FoundProcess(server_pid)};
    ASSERT_TRUE(run.server.found()) << server_pid;

    if (c.to_group)
        kill(-script->pid(), c.sig);  // the script leads its group, and stays unreaped until `script` goes
    else
        script->signal(c.sig);
    if (!c.caught) {
        ASSERT_TRUE(run.server.signal_group(SIGKILL));  // ctest's kill takes the script's whole tree
    }
    const int status = script->finish(std::chrono::seconds(20));
    ASSERT_FALSE(script->timed_out()) << "the script did not end; " << script->out() << script->err();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "status " << status;
    EXPECT_TRUE(eventually([&] { return run.server.ended(); }, std::chrono::seconds(10)))
        << "the run went on after the script";
    if (c.caught) {
        EXPECT_EQ(matching(work_pattern), std::vector<std::string>{}) << "left behind";
    } else {
        EXPECT_TRUE(std::filesystem::exists(work));
        script.reset();  // reaped, as ctest reaps it: the sweep leaves a directory whose process is there
        testing_support::RunResult sweep = testing_support::run({kScripts + "/remove_stale_test_directories.sh"});
        EXPECT_EQ(sweep.exit_code(), 0) << sweep.err;
        EXPECT_FALSE(std::filesystem::exists(work)) << "left behind by the sweep";
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, BuildTransferEnded,
                         testing::Values(EndCase{"ByCtrlC", SIGINT, true, true},
                                         EndCase{"BySigterm", SIGTERM, false, true},
                                         EndCase{"ByAClosedTerminal", SIGHUP, true, true},
                                         EndCase{"BySigkillThenTheSweep", SIGKILL, false, false}),
                         testing_support::ByName{});

}  // namespace
