// Stands in for the client when the benchmark runs the server: runs the real
// client (NPIPE_BENCH_CLIENT) with the same arguments, pinned to the CPU in
// NPIPE_BENCH_CLIENT_CPU when that is set, and appends the client's own
// resource use to NPIPE_BENCH_USAGE as "maxrss_kb user_s system_s status".
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int, char* argv[])
{
    const char* client = std::getenv("NPIPE_BENCH_CLIENT");
    const char* usage_file = std::getenv("NPIPE_BENCH_USAGE");
    const char* cpu = std::getenv("NPIPE_BENCH_CLIENT_CPU");
    if (client == nullptr || usage_file == nullptr) return 2;
    if (cpu != nullptr && *cpu != '\0') {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(std::atoi(cpu), &set);
        sched_setaffinity(0, sizeof(set), &set);
    }
    pid_t pid = fork();
    if (pid == 0) {
        argv[0] = const_cast<char*>(client);
        execv(client, argv);
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (FILE* out = std::fopen(usage_file, "a")) {
        std::fprintf(out, "%ld %.6f %.6f %d\n", usage.ru_maxrss, usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6,
                     usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6, status);
        std::fclose(out);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
