// What a break undoes on Windows, for the Windows files alone. The console's
// events come on a thread of their own; outputLock keeps the handler and the
// creation, commit or discard of the temporary file apart.
#pragma once

#include <windows.h>

namespace varnolt::platform {

// The main thread, which the break handler stops; set by StartProcess.
extern HANDLE mainThread;

// Held while the temporary file is created, committed or discarded, and by
// the break handler, which never lets go of it: a break waits for those
// steps to finish, and none starts after a break.
extern SRWLOCK outputLock;
// The temporary file's handle while it exists, else INVALID_HANDLE_VALUE;
// closing it removes the file. Under outputLock.
extern HANDLE breakTemp;
// Set once the output is in place; a break then ends the run with its
// status. Under outputLock.
extern bool breakCommitted;

}  // namespace varnolt::platform
