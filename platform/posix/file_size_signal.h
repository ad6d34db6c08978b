// A limit on file sizes (RLIMIT_FSIZE, `ulimit -f`) ends a process by
// SIGXFSZ at the first write or resize past it. Neither program should end
// so: a report line that goes to a file at its limit is lost as on a full
// disk, and a ring whose memory cannot be sized is not used.
#pragma once

namespace platform::posix {

// Gives SIGXFSZ a handler that does nothing, so that such a call fails with
// EFBIG instead. A handler rather than ignoring it: a program this one
// starts gets its default back at its exec, as it would have had. Where
// this process was started with it ignored, it stays so. Once, before main.
void take_file_size_signal();

}  // namespace platform::posix
