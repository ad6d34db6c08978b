/*
 * Picks the user's runtime directory or a per-uid one under /tmp, and hands the path out only once
 * what stands there has passed the ownership check.
 */
#include "pipe_directory.h"

#include "npipe_errors.h"
#include "pipe_path.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace npipe {

static_assert(kSocketPathRoom == sizeof(sockaddr_un::sun_path) - 1);

namespace {

// A real directory, not a link, ours and closed to others.
bool is_private_directory(const struct stat& st)
{
    // Mode 0700 passes; 0750 fails, as 0750 & 077 is 050.
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

int pipe_directory(bool create, std::string* dir)
{
    std::string path;
    struct stat st {};
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && lstat(runtime, &st) == 0 && is_private_directory(st)) {
        path = std::string(runtime) + "/npipe";
    } else {
        path = "/tmp/npipe-" + std::to_string(geteuid());
    }
    if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    // EEXIST says only that the name is taken, perhaps by a link; lstat looks at the link itself,
    // so it is refused.
    if (lstat(path.c_str(), &st) != 0) return errno;
    if (!is_private_directory(st)) return kUnsafeDirectory;
    *dir = std::move(path);
    return 0;
}

}  // namespace npipe
