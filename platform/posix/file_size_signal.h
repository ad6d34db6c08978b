// A limit on file sizes (`ulimit -f`) ends a process by SIGXFSZ at the first
// write or resize past it. Neither program should end so. A report line to a
// file at its limit is lost, as on a full disk. A ring that cannot be sized
// is not used.
#pragma once

namespace platform::posix {

// Gives SIGXFSZ a handler that does nothing, so such a call fails with EFBIG.
// A handler, not SIG_IGN: a started program gets the default back at its exec.
// A signal ignored at the start stays ignored. Called once, before main.
void take_file_size_signal();

}  // namespace platform::posix
