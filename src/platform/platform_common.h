// What the POSIX and the Windows implementation of platform.h share, for
// them alone: the facts about the standard streams that each StartProcess
// finds out, and the console text that each break handler writes out.
#pragma once

#include "platform/platform.h"

namespace varnolt::platform {

// Set once by StartProcess; the getters of platform.h read them.
struct StandardStreams {
    bool outputMissing = false;
    bool outputIsCharacterDevice = false;
    bool errorIsCharacterDevice = false;
    bool shareFile = false;
    FileId outputId;  // the file standard output was given, unless missing
};
extern StandardStreams standardStreams;

// Writes out the console text registered with SetBreakText, as far as the
// stream takes it at once, unless a write of it is under way or the
// console has failed. For the break handlers; async-signal-safe.
void WriteOutBreakText();

}  // namespace varnolt::platform
