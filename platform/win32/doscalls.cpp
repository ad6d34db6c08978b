// DOSCALLS on Windows. Pipes and files are the host's own, and a handle is
// the host handle's 32-bit value.
#include "os2.h"

#include "crt_output.h"
#include "open_modes.h"
#include "error_codes.h"
#include "win_host.h"

#include <cstdint>
#include <string>

namespace {

win32::Handle to_handle(ULONG value) { return win32::handle_from_value(value); }

}  // namespace

APIRET DosCreateNPipe(PCSZ pszName, PHPIPE pHpipe, ULONG openmode, ULONG pipemode, ULONG cbOutbuf,
                      ULONG cbInbuf, ULONG msec)
{
    crt::flush_report_lines();
    (void)msec;  // the host's default time-out is the platform's
    if (pszName == nullptr || pHpipe == nullptr) return ERROR_INVALID_PARAMETER;
    std::wstring path;
    if (APIRET rc = win32::pipe_path(pszName, &path); rc != NO_ERROR) return rc;
    if (!os2::pipe_modes_supported(openmode, pipemode)) return ERROR_INVALID_PARAMETER;
    win32::Handle pipe = nullptr;
    if (APIRET rc = win32::create_pipe(path, cbOutbuf, cbInbuf, &pipe); rc != NO_ERROR) return rc;
    *pHpipe = win32::handle_value(pipe);
    return NO_ERROR;
}

APIRET DosConnectNPipe(HPIPE hpipe)
{
    crt::flush_report_lines();
    return win32::connect_pipe(to_handle(hpipe));
}

APIRET DosOpen(PCSZ pszFileName, PHFILE pHf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PVOID peaop2)
{
    crt::flush_report_lines();
    (void)cbFile;  // a size and attributes matter only to a create
    (void)ulAttribute;
    (void)peaop2;
    if (pszFileName == nullptr || pHf == nullptr || pulAction == nullptr) return ERROR_INVALID_PARAMETER;
    if (!os2::opens_existing_file_to_read(fsOpenFlags, fsOpenMode)) return ERROR_INVALID_PARAMETER;
    // Every open shares the file with everyone, whatever share mode was asked.
    win32::Handle file = nullptr;
    if (APIRET rc = win32::open_regular_file(pszFileName, &file); rc != NO_ERROR) return rc;
    *pulAction = FILE_EXISTED;
    *pHf = win32::handle_value(file);
    return NO_ERROR;
}

APIRET DosSetFilePtr(HFILE hFile, LONG ib, ULONG method, PULONG ibActual)
{
    crt::flush_report_lines();
    std::uint64_t position = 0;
    if (APIRET rc = win32::seek(to_handle(hFile), ib, static_cast<int>(method), &position); rc != NO_ERROR) return rc;
    // A position beyond what a ULONG holds cannot be reported truthfully.
    if (position > UINT32_MAX) return ERROR_FILE_TOO_LARGE;
    if (ibActual != nullptr) *ibActual = static_cast<ULONG>(position);
    return NO_ERROR;
}

APIRET DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, PULONG pcbActual)
{
    crt::flush_report_lines();
    std::size_t got = 0;
    APIRET rc = win32::read_full(to_handle(hFile), pBuffer, cbRead, &got);
    if (pcbActual != nullptr) *pcbActual = static_cast<ULONG>(got);
    return rc;
}

APIRET DosWrite(HFILE hFile, const void* pBuffer, ULONG cbWrite, PULONG pcbActual)
{
    crt::flush_report_lines();
    std::size_t put = 0;
    APIRET rc = win32::write_full(to_handle(hFile), pBuffer, cbWrite, &put);
    if (pcbActual != nullptr) *pcbActual = static_cast<ULONG>(put);
    return rc;
}
