// What both hosts' session managers check in a STARTDATA record.
#pragma once

#include "os2.h"

namespace os2 {

// ERROR_INVALID_PARAMETER for a record too short, too long, or without a
// program. Also for an environment block: a session inherits this process's.
APIRET check_start_record(const STARTDATA* sd);

// A DOS session's runtime splits its command line by the DOS rules.
bool is_dos_session(const STARTDATA& sd);

// Leaves the program's name in the record's object buffer, cut to fit.
void report_failing_object(const STARTDATA& sd);

}  // namespace os2
