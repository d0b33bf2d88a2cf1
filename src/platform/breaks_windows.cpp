// breaks.h on Windows. There are no signals: the console's control events
// come on a thread of their own; the handler first waits for a creation or
// commit of the temporary file under way (outputLock), then stops the main
// thread, so that it sees the run as a signal handler sees it on POSIX. The
// text it writes out gets a tenth of a second (WriteStandardAtOnce), since
// no write to a console or pipe can be tried without waiting. Ctrl-C and
// Ctrl-Break end the run with status 255; the console's close, logoff and
// shutdown events with STATUS_CONTROL_C_EXIT (0xC000013A), the status
// Windows gives any console program ended by such an event.
//
// A break may come as the run itself ends the process. Whichever of the
// two comes first ends it, and the other waits to be ended: the handler
// never stops a main thread that is ending the process (which would then
// wait for ever on the stopped thread), and the main thread never ends the
// process while the handler may stop it.
#include "platform/breaks_windows.h"

#include <atomic>
#include <cstdlib>

#include "platform/breaks.h"

namespace varnolt::platform {

HANDLE mainThread = nullptr;
SRWLOCK outputLock = SRWLOCK_INIT;
HANDLE breakTemp = INVALID_HANDLE_VALUE;
bool breakCommitted = false;

namespace {

int breakStatus = 0;  // under outputLock

// Taken once, by whoever ends the process: the break handler or the main
// thread as the run exits.
std::atomic_flag processEnding = ATOMIC_FLAG_INIT;

[[noreturn]] void AwaitTheEnd() {
    for (;;) {
        Sleep(INFINITE);
    }
}

// Called by exit() on the main thread, as the run ends the process.
void TakeTheEnd() {
    if (processEnding.test_and_set()) {
        AwaitTheEnd();  // a break came first
    }
}

BOOL WINAPI OnConsoleEvent(const DWORD event) {
    if (processEnding.test_and_set()) {
        AwaitTheEnd();  // the run, or an earlier event, is ending the process
    }
    AcquireSRWLockExclusive(&outputLock);
    if (mainThread != nullptr) {
        SuspendThread(mainThread);
    }
    if (breakTemp != INVALID_HANDLE_VALUE) {
        CloseHandle(breakTemp);
    }
    WriteOutBreakText();
    const bool keyboard = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    UINT status = keyboard ? 255 : static_cast<UINT>(STATUS_CONTROL_C_EXIT);
    if (breakCommitted) {
        status = static_cast<UINT>(breakStatus);
    }
    // TerminateProcess, not ExitProcess: the stopped main thread may hold
    // locks of the C runtime that an orderly exit would wait for.
    TerminateProcess(GetCurrentProcess(), status);
    return TRUE;
}

}  // namespace

void SetStatusAfterCommit(const int status) {
    AcquireSRWLockExclusive(&outputLock);
    breakStatus = status;
    ReleaseSRWLockExclusive(&outputLock);
}

ErrorCode InstallBreakHandlers() {
    // A process started with Ctrl-C ignored (a new process group) is not
    // sent CTRL_C_EVENT at all, so that stays as it was.
    if (std::atexit(TakeTheEnd) != 0) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (SetConsoleCtrlHandler(OnConsoleEvent, TRUE) == 0) {
        return static_cast<ErrorCode>(GetLastError());
    }
    return 0;
}

}  // namespace varnolt::platform
