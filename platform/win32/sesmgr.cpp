// SESMGR on Windows: every session is an independent process in a process
// group of its own (a Ctrl-C at the server's console does not reach it) that
// shares the server's console and standard output.
#include "os2.h"

#include "crt_output.h"
#include "error_codes.h"
#include "win_host.h"

#include <cstring>
#include <string>

namespace {

// How far a record must reach to hold a field, as the session manager counts
// its offsets (32-bit addresses); a shorter record leaves the field out.
constexpr USHORT kLengthThroughPgmInputs = 20;
constexpr USHORT kLengthThroughEnvironment = 28;

void report_failing_object(const STARTDATA& sd)
{
    if (sd.Length < STARTDATA_FULL_LENGTH || sd.ObjectBuffer == nullptr || sd.ObjectBuffLen == 0) return;
    std::size_t room = sd.ObjectBuffLen - 1;
    std::size_t length = std::strlen(sd.PgmName);
    std::size_t n = length < room ? length : room;
    std::memcpy(sd.ObjectBuffer, sd.PgmName, n);
    sd.ObjectBuffer[n] = '\0';
}

}  // namespace

APIRET DosStartSession(PSTARTDATA psd, PULONG pidSession, PPID ppid)
{
    crt::flush_report_lines();
    if (psd == nullptr || psd->Length < kLengthThroughPgmInputs || psd->Length > STARTDATA_FULL_LENGTH ||
        psd->PgmName == nullptr)
        return ERROR_INVALID_PARAMETER;
    // A session inherits this process's environment; one of the caller's making is not supported here.
    if (psd->Length >= kLengthThroughEnvironment && psd->Environment != nullptr) return ERROR_INVALID_PARAMETER;

    // The program's name first, as every program of this host expects of its
    // command line; the session's runtime takes its words from what follows.
    std::string command = std::string("\"") + psd->PgmName + "\"";
    if (psd->PgmInputs != nullptr && psd->PgmInputs[0] != 0)
        command += std::string(" ") + reinterpret_cast<const char*>(psd->PgmInputs);

    std::uint32_t pid = 0;
    if (APIRET rc = win32::start_process(psd->PgmName, command, &pid); rc != NO_ERROR) {
        report_failing_object(*psd);
        return rc;
    }
    if (pidSession != nullptr) *pidSession = pid;
    if (ppid != nullptr) *ppid = pid;
    return NO_ERROR;
}
