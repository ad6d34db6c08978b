// What both hosts' session managers check in a STARTDATA record, and the
// failing object they report. Host-independent.
#pragma once

#include "os2.h"

namespace os2 {

// ERROR_INVALID_PARAMETER for a record this layer cannot start (too short,
// too long, no program, or an environment block of the caller's making,
// which is not supported: a session inherits this process's), else NO_ERROR.
APIRET check_start_record(const STARTDATA* sd);

// Whether the record asks for a DOS session, whose command line the
// program's runtime splits by the DOS rules.
bool is_dos_session(const STARTDATA& sd);

// Leaves the program's name in the record's object buffer, cut to fit.
void report_failing_object(const STARTDATA& sd);

}  // namespace os2
