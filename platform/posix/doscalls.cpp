// DOSCALLS on POSIX. A file is a plain descriptor and a named pipe the pipe
// service's socket. A handle is the descriptor's number.
#include "os2.h"

#include "open_modes.h"
#include "error_codes.h"
#include "file_readahead.h"
#include "npipe.h"
#include "pinned_file.h"
#include "pipe_name.h"
#include "plain_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

// A file of up to 4294967295 bytes is sent, and a larger one is measured to
// be refused. So a 32-bit host needs 64-bit offsets.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace {

int to_fd(HFILE handle) { return static_cast<int>(handle); }

APIRET from_errno(int err, APIRET fallback = platform::kGeneralFailure)
{
    return platform::code_from_errno(err, fallback);
}

// A read's or write's result, with the count it moved where the caller wants it.
APIRET with_count(int err, std::size_t moved, PULONG actual)
{
    if (actual != nullptr) *actual = static_cast<ULONG>(moved);
    return from_errno(err);
}

// Only a regular file can be sent.
// What stands at `path` is first pinned by a descriptor that neither reads
// nor opens a device, so a FIFO's writer or a tape's rewind is never
// triggered. A regular file is then opened through /proc by that descriptor,
// so the file read is the file looked at. Without /proc that cannot be had:
// ENXIO, as for what is not regular.
int open_regular(const char* path, int flags, int* fd_out, unsigned long long* size)
{
    platform::posix::PinnedFile pinned;
    if (int err = platform::posix::pin_file(path, 0, &pinned); err != 0) return err;
    struct stat opened {};
    int fd = -1;
    int err = 0;
    if (S_ISDIR(pinned.looked.st_mode)) {
        err = EISDIR;
    } else if (!S_ISREG(pinned.looked.st_mode) || !platform::posix::reaches_pinned(pinned)) {
        err = ENXIO;
    } else if ((fd = open(pinned.through, flags | O_NOCTTY | O_CLOEXEC)) < 0) {
        err = errno;
    } else if (fstat(fd, &opened) != 0) {
        err = errno;
    } else if (!platform::posix::same_file(opened, pinned.looked)) {
        err = ENXIO;
    } else if (struct stat named {}; stat(path, &named) != 0 || !platform::posix::same_file(named, pinned.looked)) {
        // Swapped while it was opened: the name no longer names what was read.
        // A FIFO put there is never opened, and is refused like any other.
        err = ENXIO;
    }
    close(pinned.fd);
    if (err != 0) {
        if (fd >= 0) close(fd);
        return err;
    }
    *fd_out = fd;
    *size = static_cast<unsigned long long>(opened.st_size);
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
    if (!os2::pipe_modes_supported(openmode, pipemode)) return ERROR_INVALID_PARAMETER;

    npipe::Server server;
    if (int err = npipe::create(pszName, &server); err != 0) return from_errno(err, ERROR_OPEN_FAILED);
    // The lock descriptor stays open to hold the name until the process ends.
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

    if (!os2::opens_existing_file_to_read(fsOpenFlags, fsOpenMode)) return ERROR_INVALID_PARAMETER;
    // The share mode needs nothing: this host denies no other opener anything.

    int fd = -1;
    unsigned long long size = 0;
    if (int err = open_regular(pszFileName, O_RDONLY, &fd, &size); err != 0) return from_errno(err, ERROR_OPEN_FAILED);
    *pulAction = FILE_EXISTED;
    platform::posix::readahead::attach(fd, size);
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
    if (whence == SEEK_CUR) distance -= static_cast<off_t>(platform::posix::readahead::unread(to_fd(hFile)));
    platform::posix::readahead::drop(to_fd(hFile));
    off_t position = lseek(to_fd(hFile), distance, whence);
    if (position < 0) return from_errno(errno);
    // A position beyond what a ULONG holds cannot be reported truthfully.
    if (static_cast<std::uint64_t>(position) > UINT32_MAX) return ERROR_FILE_TOO_LARGE;
    if (ibActual != nullptr) *ibActual = static_cast<ULONG>(position);
    return NO_ERROR;
}

// A pipe end goes to the pipe service, a file's reads to the read-ahead, and
// anything else to the host's plain calls.
APIRET DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, PULONG pcbActual)
{
    int fd = to_fd(hFile);
    std::size_t got = 0;
    int err = npipe::is_end(fd) ? npipe::read_full(fd, pBuffer, cbRead, &got)
                                : platform::posix::readahead::read(fd, pBuffer, cbRead, &got);
    return with_count(err, got, pcbActual);
}

APIRET DosWrite(HFILE hFile, const void* pBuffer, ULONG cbWrite, PULONG pcbActual)
{
    std::size_t put = 0;
    int fd = to_fd(hFile);
    int err = npipe::is_end(fd) ? npipe::write_full(fd, pBuffer, cbWrite, &put)
                                : platform::posix::write_full(fd, pBuffer, cbWrite, &put);
    return with_count(err, put, pcbActual);
}
