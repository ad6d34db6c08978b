// Runs a program as a child process for a test, capturing what it prints.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ChildOptions {
    std::map<std::string, std::string> env;  // added to (or replacing in) the test's own
    std::string cwd;  // empty: the test's own
};

class Child {
public:
    Child(const std::vector<std::string>& argv, const ChildOptions& options = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Reads output until standard output holds `text`, the child closes its
    // output, or `timeout` passes. True when the text was seen.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Waits for the end, killing the child if it outlasts `timeout`. Returns
    // the wait status (see WIFEXITED and friends). The child is reaped only
    // when this object goes, so signal() never reaches another process.
    int finish(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    void signal(int sig);

    // True while the child has not ended (a zombie counts as ended).
    bool running();

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    bool timed_out() const { return timed_out_; }

private:
    bool pump(std::chrono::steady_clock::time_point deadline);
    bool ended(int flags);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int status_ = 0;
    bool ended_ = false;
    bool timed_out_ = false;
    std::string out_;
    std::string err_;
};

struct RunResult {
    int status;  // wait status
    std::string out;
    std::string err;
    int exit_code() const;  // -1 when the child did not exit normally
};

RunResult run(const std::vector<std::string>& argv, const ChildOptions& options = {},
              std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Paths of the programs under test, set by the build.
std::string binary(const std::string& name);

}  // namespace testing_support
