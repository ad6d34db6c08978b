// unrandomized PROGRAM [ARGS...]: runs PROGRAM, and everything it starts,
// with the address space laid out without randomization where the host
// allows it, and as the host lays it out where it refuses (a container's
// filter may). The Wine tests start Wine so: see tests/CMakeLists.txt.
#include <sys/personality.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: unrandomized PROGRAM [ARGS...]\n");
        return 125;
    }
    int current = personality(0xffffffff);
    if (current != -1) (void)personality(static_cast<unsigned long>(current) | ADDR_NO_RANDOMIZE);
    execv(argv[1], argv + 1);
    std::perror("unrandomized: exec");
    return 127;
}
