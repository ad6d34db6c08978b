// deny_call NUMBER ARG VALUE ERRNO PROGRAM [ARGS...]: runs PROGRAM with the
// system call NUMBER failing with ERRNO (when its argument ARG holds VALUE,
// or always where ARG is -1), it and everything it starts.
#include "denied_calls.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: deny_call NUMBER ARG VALUE ERRNO PROGRAM [ARGS...]\n");
        return 125;
    }
    testing_support::DeniedCall call{std::strtol(argv[1], nullptr, 10), std::atoi(argv[2]),
                                     std::strtoull(argv[3], nullptr, 10), std::atoi(argv[4])};
    if (!testing_support::deny_calls({call})) {
        std::perror("deny_call: seccomp");
        return 125;
    }
    execv(argv[5], argv + 5);
    std::perror("deny_call: exec");
    return 127;
}
