// DOSCALLS on POSIX: files are plain descriptors, a named pipe is the socket
// of the pipe service, and a handle is the descriptor's number. Only the
// pipe service's own ends go through it; a file is read through the
// read-ahead, and any other descriptor with the host's plain calls.
#include "os2.h"

#include "error_codes.h"
#include "file_readahead.h"
#include "npipe.h"
#include "pipe_name.h"
#include "plain_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

constexpr ULONG kOpenModeAccessMask = 0x0007;
constexpr ULONG kActionIfExistsMask = 0x000F;
constexpr ULONG kActionIfNewMask = 0x00F0;
constexpr ULONG kPipeModeMessageBits = 0x0500;  // message-type pipe or message read mode

int to_fd(HFILE handle) { return static_cast<int>(handle); }

APIRET from_errno(int err, APIRET fallback = platform::kGeneralFailure)
{
    return platform::code_from_errno(err, fallback);
}

// Opening never blocks (a FIFO would wait for a writer); only regular files are
// taken, so a directory or a device cannot stand in for a file to send.
int open_regular(const char* path, int flags, int* fd_out)
{
    int fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    struct stat st {};
    int err = 0;
    if (fstat(fd, &st) != 0) {
        err = errno;
    } else if (S_ISDIR(st.st_mode)) {
        err = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
        err = ENXIO;
    } else if (fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        err = errno;
    }
    if (err != 0) {
        close(fd);
        return err;
    }
    *fd_out = fd;
    return 0;
}

}  // namespace

APIRET DosCreateNPipe(PCSZ pszName, PHPIPE pHpipe, ULONG openmode, ULONG pipemode, ULONG cbOutbuf,
                      ULONG cbInbuf, ULONG msec)
{
    // The two buffer sizes and the time-out have no counterpart on a socket.
    (void)cbOutbuf;
    (void)cbInbuf;
    (void)msec;
    if (pszName == nullptr || pHpipe == nullptr) return ERROR_INVALID_PARAMETER;
    if (!npipe::is_pipe_name(pszName)) return ERROR_PATH_NOT_FOUND;
    if ((openmode & 0x3) == 0x3 || (pipemode & kPipeModeMessageBits) != 0) return ERROR_INVALID_PARAMETER;

    npipe::Server server;
    if (int err = npipe::create(pszName, &server); err != 0) return from_errno(err, ERROR_OPEN_FAILED);
    // The lock descriptor stays open, unreferenced, to hold the name until the process ends.
    *pHpipe = static_cast<HPIPE>(server.fd);
    return NO_ERROR;
}

APIRET DosConnectNPipe(HPIPE hpipe)
{
    npipe::Server server;
    server.fd = to_fd(hpipe);
    return from_errno(npipe::wait_for_client(&server));
}

APIRET DosOpen(PCSZ pszFileName, PHFILE pHf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PVOID peaop2)
{
    (void)cbFile;  // a size and attributes matter only to a create
    (void)ulAttribute;
    (void)peaop2;
    if (pszFileName == nullptr || pHf == nullptr || pulAction == nullptr) return ERROR_INVALID_PARAMETER;

    // The one open the server makes: an existing file, to read. Nothing here
    // creates, replaces or writes a file, so those modes are refused.
    if ((fsOpenFlags & (kActionIfExistsMask | kActionIfNewMask)) != (OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW) ||
        (fsOpenMode & kOpenModeAccessMask) != OPEN_ACCESS_READONLY)
        return ERROR_INVALID_PARAMETER;
    // The share mode needs nothing: this host denies no other opener anything.

    int fd = -1;
    if (int err = open_regular(pszFileName, O_RDONLY, &fd); err != 0) return from_errno(err, ERROR_OPEN_FAILED);
    *pulAction = FILE_EXISTED;
    os2::readahead::attach(fd);
    *pHf = static_cast<HFILE>(fd);
    return NO_ERROR;
}

APIRET DosSetFilePtr(HFILE hFile, LONG ib, ULONG method, PULONG ibActual)
{
    int whence;
    switch (method) {
    case FILE_BEGIN: whence = SEEK_SET; break;
    case FILE_CURRENT: whence = SEEK_CUR; break;
    case FILE_END: whence = SEEK_END; break;
    default: return ERROR_INVALID_PARAMETER;
    }
    // The host's position runs ahead of the program's by what is read ahead.
    off_t distance = ib;
    if (whence == SEEK_CUR) distance -= static_cast<off_t>(os2::readahead::unread(to_fd(hFile)));
    os2::readahead::drop(to_fd(hFile));
    off_t position = lseek(to_fd(hFile), distance, whence);
    if (position < 0) return from_errno(errno);
    // A position beyond what a ULONG holds cannot be reported truthfully.
    if (static_cast<std::uint64_t>(position) > UINT32_MAX) return ERROR_FILE_TOO_LARGE;
    if (ibActual != nullptr) *ibActual = static_cast<ULONG>(position);
    return NO_ERROR;
}

APIRET DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, PULONG pcbActual)
{
    std::size_t got = 0;
    int fd = to_fd(hFile);
    int err = npipe::is_end(fd) ? npipe::read_full(fd, pBuffer, cbRead, &got)
                                : os2::readahead::read(fd, pBuffer, cbRead, &got);
    if (pcbActual != nullptr) *pcbActual = static_cast<ULONG>(got);
    return from_errno(err);
}

APIRET DosWrite(HFILE hFile, const void* pBuffer, ULONG cbWrite, PULONG pcbActual)
{
    std::size_t put = 0;
    int fd = to_fd(hFile);
    int err = npipe::is_end(fd) ? npipe::write_full(fd, pBuffer, cbWrite, &put)
                                : platform::posix::write_full(fd, pBuffer, cbWrite, &put);
    if (pcbActual != nullptr) *pcbActual = static_cast<ULONG>(put);
    return from_errno(err);
}
