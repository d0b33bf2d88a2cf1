// The image of an Inherited output, held until it is complete: in memory up
// to HeldInMemory bytes, the rest in an unlinked temporary file. For the
// POSIX files alone.
#pragma once

#include <cstddef>

#include "platform/system.h"

namespace varnolt::platform {

// The handle that the conversion writes a held image to (io_posix.cpp).
inline constexpr Handle HeldImage = -2;
inline constexpr std::size_t HeldInMemory = std::size_t{8} << 20U;

// Starts holding a new image, empty.
void StartHolding();

// Appends bytes to the held image. 0 or the error (ENOMEM, ENOSPC, ...).
WriteResult HoldBytes(const char* data, std::size_t size);

// Writes the held image in one go at `fd`'s offset (at its end for
// O_APPEND); on failure puts back the bytes it overwrote, the size (unless
// another writer has grown the file since) and the offset. 0 or the error.
ErrorCode WriteHeldImage(int fd);

// Lets go of the held image.
void DropHeldImage();

}  // namespace varnolt::platform
