// Breaks: a keyboard break or a request to end the run ends it at once,
// whatever it is doing, leaving no output half written.
#pragma once

#include <csignal>

#include "platform/system.h"

namespace varnolt::platform {

// Console text accepted but not yet written out, registered once; a break
// writes data[0, size) out as far as the stream takes it at once, unless
// `writing` or `failed`. Its owner keeps the fields current.
struct BreakText {
    const char* data = nullptr;
    volatile std::sig_atomic_t size = 0;
    volatile std::sig_atomic_t writing = 0;
    volatile std::sig_atomic_t failed = 0;
    volatile std::sig_atomic_t toStandardError = 0;
};
void SetBreakText(const BreakText* text);

// Makes a break undo the output and end the run (status 255 for a keyboard
// break, else by the signal or event itself); once the output is committed,
// end it with the status set by SetStatusAfterCommit. 0 or the error.
ErrorCode InstallBreakHandlers();

// The status a break ends the run with once the output is in place.
void SetStatusAfterCommit(int status);

// ---- For the break handlers ----

// Writes out the text of SetBreakText as the stream takes it at once.
// Async-signal-safe.
void WriteOutBreakText();

}  // namespace varnolt::platform
