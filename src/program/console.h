// The console: what varnolt tells the user. Text goes to standard output
// through a buffer that is written out after every operation when standard
// output is a character device (a terminal), otherwise when it fills and at
// the end. The first failed write of console text is remembered and silences
// the console for the rest of the run, so that a full disk or a closed pipe
// on standard output never stops a conversion; the program reports it at the
// end. Diagnostics go to standard error, one line each, from Report alone.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace varnolt::console {

// Call once, after platform::StartProcess. Registers the console's buffer
// as the text a break writes out (platform::SetBreakText).
void Start();

void WriteText(std::string_view text);
void WriteChar(char character);
void WriteLineEnd();

// Writes out the buffer now.
void Flush();

// Writes out the buffer at the end of the run. On a Unix terminal an open
// line is ended first, so that the shell's prompt starts a line of its own;
// anywhere else the text keeps its bytes exactly.
void Finish();

// The error of the first failed write of console text, 0 while there is
// none.
platform::ErrorCode Error();

// Sends the console text not yet written out, and all later text, to
// standard error instead of standard output: for a run whose image goes to
// standard output, which must then hold the image alone. Text already
// written out (on a terminal, everything so far) stays where it is; the
// program decides before its first line, so that there is none. On a
// terminal there, each operation is written out at once.
void UseStandardError();

// Prints a diagnostic, in the one form that Diagnostic (texts.h) makes,
// and a line end on standard error. Console text accepted so far is written
// out first; when the console and standard error meet in one place (a
// terminal, or one file for both) an open line of progress letters is ended
// first, so that the message stands on a line of its own.
void Report(std::string_view name, std::string_view reason);

}  // namespace varnolt::console
