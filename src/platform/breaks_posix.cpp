// breaks.h and breaks_posix.h on POSIX: the signal handler.
#include "platform/breaks_posix.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/breaks.h"

namespace varnolt::platform {

namespace {

// The temporary output file, for the break handler to remove: its name in
// the folder held open by breakDirectory. Set and cleared with breaks held.
const char* volatile breakTempName = nullptr;
volatile sig_atomic_t breakDirectory = -1;
volatile sig_atomic_t breakTempArmed = 0;
// Set once the output is in place: from then on a break ends the run at
// once with breakStatus.
volatile sig_atomic_t breakCommitted = 0;
volatile sig_atomic_t breakStatus = 0;

// The signals that end a run through OnBreak (when not ignored at start).
constexpr std::array<int, 4> BreakSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Runs with every signal blocked (sa_mask). Once the output is in place,
// what is left of the run is writing out the console text: the break ends
// it with the status it has earned, the text going out as far as the
// stream takes it at once.
void OnBreak(const int signal) {
    if (breakCommitted != 0) {
        WriteOutBreakText();
        _exit(breakStatus);
    }
    if (breakTempArmed != 0) {
        unlinkat(breakDirectory, breakTempName, 0);
    }
    WriteOutBreakText();
    if (signal == SIGINT) {
        _exit(255);
    }
    // Let the signal itself end the process, so the parent sees how it ended.
    struct sigaction dflt {};
    dflt.sa_handler = SIG_DFL;
    sigaction(signal, &dflt, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    // Not reached: the default action of these signals ends the process as
    // soon as raise() unblocks it. Never return into the run, whose
    // temporary file is gone.
    _exit(128 + signal);
}

}  // namespace

HeldBreaks::HeldBreaks() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : BreakSignals) {
        sigaddset(&set, signal);
    }
    sigprocmask(SIG_BLOCK, &set, &old);
}

HeldBreaks::~HeldBreaks() {
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void ArmTemporary(const int folder, const char* const name) {
    breakDirectory = folder;
    breakTempName = name;
    breakTempArmed = 1;
}

void DisarmTemporary() {
    breakTempArmed = 0;
}

void MarkCommitted() {
    breakCommitted = 1;
}

void SetStatusAfterCommit(const int status) {
    breakStatus = status;
}

ErrorCode InstallBreakHandlers() {
    struct sigaction action {};
    action.sa_handler = OnBreak;
    sigfillset(&action.sa_mask);
    for (const int signal : BreakSignals) {
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) != 0) {
            return errno;
        }
        // nohup, or a background job of a shell script: the caller meant
        // this signal to pass the process by.
        if (old.sa_handler == SIG_IGN) {
            continue;
        }
        if (sigaction(signal, &action, nullptr) != 0) {
            return errno;
        }
    }
    return 0;
}

}  // namespace varnolt::platform
