// SESMGR on Windows. A session is an independent process in its own process
// group, so a Ctrl-C at the server's console does not reach it. It shares
// the server's console and standard output.
#include "os2.h"

#include "crt_output.h"
#include "error_codes.h"
#include "startdata.h"
#include "win_host.h"

#include <string>

APIRET DosStartSession(PSTARTDATA psd, PULONG pidSession, PPID ppid)
{
    crt::flush_report_lines();
    if (APIRET rc = os2::check_start_record(psd); rc != NO_ERROR) return rc;

    // Every program on this host expects its name first on its command line.
    std::string command = std::string("\"") + psd->PgmName + "\"";
    if (psd->PgmInputs != nullptr && psd->PgmInputs[0] != 0)
        command += std::string(" ") + reinterpret_cast<const char*>(psd->PgmInputs);

    std::uint32_t pid = 0;
    if (APIRET rc = win32::start_process(psd->PgmName, command, &pid); rc != NO_ERROR) {
        os2::report_failing_object(*psd);
        return rc;
    }
    if (pidSession != nullptr) *pidSession = pid;
    if (ppid != nullptr) *ppid = pid;
    return NO_ERROR;
}
