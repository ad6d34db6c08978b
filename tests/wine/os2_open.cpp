// DosOpen as the Windows layer answers it, for the Windows tests: opens
// <path> with <open flags> and <open mode> (hexadecimal) and prints the
// return code; the server makes only one of the opens this can ask for.
#include "os2.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) return 2;
    HFILE file = 0;
    ULONG action = 0;
    APIRET rc = DosOpen(argv[1], &file, &action, 0, 0, std::strtoul(argv[2], nullptr, 16),
                        std::strtoul(argv[3], nullptr, 16), nullptr);
    std::printf("%lu\n", static_cast<unsigned long>(rc));
    return 0;
}
