// The process and its standard streams: what they are, found once at the
// start, and the writing of console text to them.
#pragma once

#include <cstddef>

#include "platform/system.h"

namespace varnolt::platform {

#ifdef _WIN32
// A UTF-16 text of Windows (wmain's arguments) in WTF-8.
std::string Utf8FromWide(const wchar_t* text);
#endif

// Call once, first (after InstallBreakHandlers): gives a closed standard
// stream the null device (POSIX), puts the streams in binary mode, finds out
// what they are, and makes a vanished reader of a pipe a write error
// instead of the end of the process.
void StartProcess();

// True when standard output was closed at the start (POSIX): console text
// then fails with MissingStreamError.
bool StandardOutputMissing();
extern const ErrorCode MissingStreamError;

// True when standard output (standard error) is a character device, where
// console text is written out after every operation.
bool StandardOutputIsCharacterDevice();
bool StandardErrorIsCharacterDevice();

// True when `name`, as an output, is the same file as standard output (on
// POSIX of any kind, or standard output closed at the start); asked without
// opening or creating anything.
bool NamesStandardOutput(const char* name);

// True when standard output and standard error are one open file (`2>&1`).
bool StandardStreamsShareFile();

enum class Stream { Output, Error };

// Writes all of `data` to the stream (WriteAll). Safe in the break handler.
WriteResult WriteStandard(Stream stream, const char* data, std::size_t size);

// Writes what the stream takes at once (POSIX), or within a tenth of a
// second (Windows). For the break handler.
WriteResult WriteStandardAtOnce(Stream stream, const char* data, std::size_t size);

// ---- For the platform layer's own files ----

// Set once by StartProcess; the getters above read them.
struct StandardStreams {
    bool inputMissing = false;  // closed at the start (POSIX)
    bool outputMissing = false;
    bool errorMissing = false;
    bool outputIsCharacterDevice = false;
    bool errorIsCharacterDevice = false;
    bool shareFile = false;
    // The file standard output was given, unless missing or the null
    // device (which keeps nothing, so nothing is mixed there).
    FileId outputId;
};
extern StandardStreams standardStreams;

}  // namespace varnolt::platform
