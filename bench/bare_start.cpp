// The least a program can do that the server's whole run also does: start,
// start a second program as the server starts the client, and end without
// waiting for it. Linked as the programs are, so that the two starts cost
// what theirs do.
//
//   bare_start spawn    starts bare_start (with no argument), then ends
//   bare_start          ends
#include "spawn_self.h"

#include <cstring>

int main(int argc, char* argv[])
{
    if (argc < 2 || std::strcmp(argv[1], "spawn") != 0) return 0;
    char* child_argv[] = {argv[0], nullptr};
    return bench::spawn_second_half(argv[0], child_argv, -1) > 0 ? 0 : 1;
}
