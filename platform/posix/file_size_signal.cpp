#include "file_size_signal.h"

#include "handled_signals.h"

#include <signal.h>

namespace platform::posix {
namespace {

void on_file_size_signal(int) {}

}  // namespace

void take_file_size_signal()
{
    struct sigaction action {};
    action.sa_handler = on_file_size_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // Not held: this handler does nothing but keep the process alive, as
    // ignoring it would, while an ignored one is put back.
    handle_signal_if_default(SIGXFSZ, action);
}

}  // namespace platform::posix
