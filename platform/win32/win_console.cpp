// The console's Ctrl-C, Ctrl-Break and close, for both programs.
#include "win_host.h"

#include <windows.h>

namespace win32 {
namespace {

// A stalled reader of the output must not keep the process alive.
constexpr DWORD kFlushGraceMs = 1000;

void (*flush_before_ending)() = nullptr;

DWORD WINAPI flush_thread(void*)
{
    flush_before_ending();
    return 0;
}

// The host runs this on a thread it starts for the event.
BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    bool flushed = flush_before_ending == nullptr;
    if (!flushed) {
        HANDLE flusher = CreateThread(nullptr, 0, flush_thread, nullptr, 0, nullptr);
        flushed = flusher != nullptr && WaitForSingleObject(flusher, kFlushGraceMs) == WAIT_OBJECT_0;
    }
    // A flush still running holds the output's lock, and the C library's exit
    // would wait for it. So the process ends without the library.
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
