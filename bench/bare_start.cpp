// The least a program can do that the server's whole run also does: start,
// start a second program as the server starts the client (posix_spawn, in a
// session of its own, input from /dev/null, the standard output and error
// passed on and nothing else), and end without waiting for it. Linked as the
// programs are, so that the two starts cost what theirs do.
//
//   bare_start spawn    starts bare_start (with no argument), then ends
//   bare_start          ends
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

int main(int argc, char* argv[])
{
    if (argc < 2 || std::strcmp(argv[1], "spawn") != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* child_argv[] = {argv[0], nullptr};
    pid_t pid = 0;
    int err = posix_spawn(&pid, argv[0], &actions, &attributes, child_argv, environ);
    return err == 0 ? 0 : 1;
}
