// The DOS library's open as the Windows layer answers it, for the Windows
// tests: opens <path> with <oflag> (hexadecimal) and prints the DOS error
// code, 0 when the open succeeded; the client makes only one of the opens
// this can ask for.
#include "dos.h"

#include <cstdlib>

using namespace dos;

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    _doserrno = 0;
    int handle = open(argv[1], static_cast<int>(std::strtoul(argv[2], nullptr, 16)), S_IREAD | S_IWRITE);
    printf("%d\n", handle > 0 ? 0 : _doserrno);
    return 0;
}
