/*
 * Swaps in a result file in one step: the text goes to a temporary file in the same directory, so
 * the rename stays within one file system and a reader of the path finds either the old content or
 * the complete new one.
 */
#include "result_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

bool replace_file(const std::string& path, const std::string& text, std::string* error)
{
    std::string beside = path + ".XXXXXX";
    // mkstemp makes it anew (O_EXCL), so nothing planted under its name is written.
    int fd = mkstemp(beside.data());
    if (fd < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = fchmod(fd, 0644) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // Runs after a failed write too, so the descriptor is released; a failing close also stops the
    // rename.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(beside.c_str(), path.c_str()) == 0;
    if (!ok) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        unlink(beside.c_str());
    }
    return ok;
}

}  // namespace bench
