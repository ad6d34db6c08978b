// The layer's reading of host error codes, for the Windows tests: prints
// "<host code> <platform code>" for each host code given, through the one
// place that translates them, with 999999 as the fallback.
#include "win_errors.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        unsigned long err = std::strtoul(argv[i], nullptr, 10);
        std::printf("%lu %lu\n", err, static_cast<unsigned long>(win32::code_from_win32(err, 999999)));
    }
    return 0;
}
