// The one-call steps of io.h on POSIX, and system.h's error text.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/descriptors_posix.h"
#include "platform/io.h"

namespace varnolt::platform {

// Makes one system call per step and turns its -1 and errno into a size and an error code.
// Interrupted reads and writes are retried here, so the loops of io.h see only progress, the end
// of the file or a real error.
std::string ErrorText(const ErrorCode error) {
    return std::strerror(error);
}

ReadResult ReadOnce(const Handle handle, const std::span<std::uint8_t> destination) {
    for (;;) {
        const ssize_t got = read(ToFd(handle), destination.data(), destination.size());
        if (got >= 0) {
            return {static_cast<std::size_t>(got), 0};
        }
        if (errno != EINTR) {
            return {0, errno};
        }
    }
}

WriteResult WriteOnce(const Handle handle, const char* const data, const std::size_t size) {
    const int fd = ToFd(handle);
    for (;;) {
        const ssize_t written = write(fd, data, size);
        if (written > 0) {
            return {static_cast<std::size_t>(written), 0};
        }
        // Reported as an error because WriteAll would otherwise loop forever without progress.
        if (written == 0) {
            return {0, EIO};
        }
        if (errno == EINTR) {
            continue;
        }
        if (!WouldBlock(errno)) {
            return {0, errno};
        }
        // An interrupted wait only leads back to the write, which ends up here again if the stream
        // is still full.
        if (WaitFor(fd, POLLOUT, -1) < 0 && errno != EINTR) {
            return {0, errno};
        }
    }
}

ErrorCode CloseSystemHandle(Handle& handle) {
    if (handle == NoHandle) {
        return 0;
    }
    const int error = close(ToFd(handle)) != 0 ? errno : 0;
    // Cleared even when close fails: the number may already be free and reused, so a second close
    // could hit another file.
    handle = NoHandle;
    return error;
}

}  // namespace varnolt::platform
