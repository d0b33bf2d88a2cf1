// The input file: opened once, read through io.h, closed.
#pragma once

#include "platform/io.h"
#include "platform/system.h"

namespace varnolt::platform {

struct InputFile {
    Handle handle = NoHandle;
    FileId id;
    // A file with an offset (a regular file, a block device), where reading
    // ahead costs nothing; not a pipe, FIFO, socket or terminal.
    bool seekable = false;
    // The caller's own descriptor (/dev/stdin, /dev/fd/N ...; POSIX), whose
    // shared offset is left just after the image (GiveBackInput).
    bool inherited = false;
};

// Opens an existing file, not a directory, for reading; the names of
// inherited descriptors are a copy of the descriptor itself. 0 or the error.
ErrorCode OpenInput(const char* name, InputFile& input);
inline void CloseInput(InputFile& input) {
    CloseSystemHandle(input.handle);
}

// Moves a seekable input's offset back by `size` bytes read past the image.
ErrorCode GiveBackInput(const InputFile& input, std::size_t size);

// True when a read would not wait (bytes there, the writer gone, a file with
// an offset); false when it may, or when the system cannot tell.
bool InputReady(Handle handle);

}  // namespace varnolt::platform
