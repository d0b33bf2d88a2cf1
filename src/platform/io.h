// Reading and writing a handle, the same loops on every system over the
// one-call steps that each system gives (io_posix.cpp, io_windows.cpp).
#pragma once

#include <cstdint>
#include <span>

#include "platform/system.h"

namespace varnolt::platform {

// Reads until at least `minimum` bytes (at most the destination's size) are
// in, the file ends (size < minimum, error 0) or a read fails; past
// `minimum` it takes what one read gives.
ReadResult ReadAtLeast(Handle handle, std::span<std::uint8_t> destination, std::size_t minimum);

// Reads until the destination is full, the file ends or a read fails.
inline ReadResult ReadFully(const Handle handle, const std::span<std::uint8_t> destination) {
    return ReadAtLeast(handle, destination, destination.size());
}

// Writes all of `source`, retrying partial writes and waiting while a
// non-blocking pipe or socket is full; a write that takes nothing fails.
// Async-signal-safe.
WriteResult WriteAll(Handle handle, std::span<const std::uint8_t> source);
WriteResult WriteAll(Handle handle, const char* data, std::size_t size);

// ---- The system's steps, for the platform layer's own files ----

// One read: what it placed (0 at the end of the file), or the error.
ReadResult ReadOnce(Handle handle, std::span<std::uint8_t> destination);

// One write of at least one byte, waiting while a non-blocking stream is
// full: what it took, or the error (a write that takes nothing is one).
// Async-signal-safe.
WriteResult WriteOnce(Handle handle, const char* data, std::size_t size);

// Closes the handle, if open, and sets it to NoHandle. 0 or the error.
ErrorCode CloseSystemHandle(Handle& handle);

}  // namespace varnolt::platform
