// The image of an Inherited output, held until it is complete: in memory up
// to HeldInMemory bytes, the rest in a file of no name (a memory file, else
// an unlinked file in $TMPDIR or /tmp). For the POSIX files alone.
#pragma once

#include <cstddef>
#include <string>

#include "platform/system.h"

namespace varnolt::platform {

inline constexpr std::size_t HeldInMemory = std::size_t{8} << 20U;

// Starts holding a new image, empty.
void StartHolding();

// HoldBytes (output_steps.h) appends bytes to it.

// Writes the held image in one call at `fd`'s offset (at its end for
// O_APPEND), refusing before writing anything what is known to fail (the
// file size limit, the free room, bytes to overwrite that cannot be read
// back); an error told at close counts as the write's. On failure puts
// back the bytes it overwrote, the size (unless another writer has grown
// the file since) and the offset, with `undoError` the error that kept it
// from doing so. 0 or the error.
ErrorCode WriteHeldImage(int fd, ErrorCode& undoError);

// Lets go of the held image.
void DropHeldImage();

// The temporary folder whose file failed to hold the image since
// StartHolding, else "".
const std::string& HeldImageFailedFolder();

}  // namespace varnolt::platform
