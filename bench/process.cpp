#include "process.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

extern char** environ;

namespace bench {

pid_t start(const Spawn& spawn)
{
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    for (const std::string& extra : spawn.env) env_strings.push_back(extra);
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = spawn.argv;
    std::vector<char*> argv;
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid != 0) return pid;
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(spawn.stdout_fd >= 0 ? spawn.stdout_fd : null_fd, 1);
    dup2(null_fd, 2);
    if (spawn.cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(spawn.cpu, &set);
        sched_setaffinity(0, sizeof(set), &set);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

Usage finish(pid_t pid)
{
    Usage usage;
    siginfo_t info {};
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t close_paren = text.rfind(')');
    if (close_paren != std::string::npos) {
        std::istringstream fields(text.substr(close_paren + 2));
        std::string skip;
        for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
        unsigned long utime = 0, stime = 0;
        fields >> utime >> stime;
        usage.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    rusage ru {};
    wait4(pid, &usage.status, 0, &ru);
    usage.maxrss_kb = ru.ru_maxrss;
    return usage;
}

double now_seconds()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace bench
