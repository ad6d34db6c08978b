// The console's Ctrl-C, Ctrl-Break and close, for both programs.
#include "win_host.h"

#include <windows.h>

namespace win32 {
namespace {

// How long the lines a process holds get to go out before it ends anyway:
// a stalled reader of its output must not keep it alive.
constexpr DWORD kFlushGraceMs = 1000;

void (*flush_before_ending)() = nullptr;

DWORD WINAPI flush_thread(void*)
{
    flush_before_ending();
    return 0;
}

// Runs on a thread of its own, which the host starts for the event.
BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    bool flushed = flush_before_ending == nullptr;
    if (!flushed) {
        HANDLE flusher = CreateThread(nullptr, 0, flush_thread, nullptr, 0, nullptr);
        flushed = flusher != nullptr && WaitForSingleObject(flusher, kFlushGraceMs) == WAIT_OBJECT_0;
    }
    // A flush still running holds the output's lock, which the C library's
    // own ending would wait for: then the process ends without it.
    if (!flushed) TerminateProcess(GetCurrentProcess(), static_cast<UINT>(-1));
    ExitProcess(static_cast<UINT>(-1));
}

}  // namespace

void end_on_console_events(void (*flush)())
{
    flush_before_ending = flush;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace win32
