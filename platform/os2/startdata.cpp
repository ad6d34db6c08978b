#include "startdata.h"

#include <cstring>

namespace os2 {
namespace {

// How far a record must reach to hold a field, with 32-bit addresses.
// A shorter record leaves the field out.
constexpr USHORT kLengthThroughPgmInputs = 20;
constexpr USHORT kLengthThroughEnvironment = 28;
constexpr USHORT kLengthThroughSessionType = 32;

}  // namespace

APIRET check_start_record(const STARTDATA* sd)
{
    if (sd == nullptr || sd->Length < kLengthThroughPgmInputs || sd->Length > STARTDATA_FULL_LENGTH ||
        sd->PgmName == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (sd->Length >= kLengthThroughEnvironment && sd->Environment != nullptr) return ERROR_INVALID_PARAMETER;
    return NO_ERROR;
}

bool is_dos_session(const STARTDATA& sd)
{
    return sd.Length >= kLengthThroughSessionType && sd.SessionType == SSF_TYPE_VDM;
}

void report_failing_object(const STARTDATA& sd)
{
    if (sd.Length < STARTDATA_FULL_LENGTH || sd.ObjectBuffer == nullptr || sd.ObjectBuffLen == 0) return;
    std::size_t room = sd.ObjectBuffLen - 1;
    std::size_t length = std::strlen(sd.PgmName);
    std::size_t n = length < room ? length : room;
    std::memcpy(sd.ObjectBuffer, sd.PgmName, n);
    sd.ObjectBuffer[n] = '\0';
}

}  // namespace os2
