#include "file_size_signal.h"

#include "handled_signals.h"

#include <signal.h>

namespace platform::posix {
namespace {

void on_file_size_signal(int) {}

}  // namespace

void take_file_size_signal()
{
    if (!platform::posix::has_default_action(SIGXFSZ)) return;
    struct sigaction action {};
    action.sa_handler = on_file_size_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    handle_signal(SIGXFSZ, action);
}

}  // namespace platform::posix
