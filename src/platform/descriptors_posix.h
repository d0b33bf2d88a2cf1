// Descriptors, file identities and the names of inherited descriptors:
// what the POSIX files of the platform layer share, for them alone.
#pragma once

#include <sys/stat.h>

#include "platform/system.h"

namespace varnolt::platform {

// The umask, found by StartProcess.
extern mode_t creationMask;

inline int ToFd(const Handle handle) {
    return static_cast<int>(handle);
}

// EAGAIN, or EWOULDBLOCK where it differs.
bool WouldBlock(int error);

// Waits until fd is ready for POLLIN or POLLOUT, at most `timeout` ms (-1:
// for ever): poll()'s events for it (POLLNVAL for a descriptor that no wait
// takes), 0 when the time ran out, -1 and errno. Async-signal-safe.
int WaitFor(int fd, short events, int timeout);

FileId IdOf(const struct stat& info);

// The descriptor that `name` stands for when it names one the process was
// given (/dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N);
// -1 for any other name.
int InheritedNumber(const char* name);

// True when `fd` is open and was given to the run (not close-on-exec, as
// every descriptor of the run's own is, nor a standard input closed at the
// start); else false with errno EBADF.
bool GivenToTheRun(int fd);

// A close-on-exec copy of the inherited descriptor `fd`, or -1 and errno.
int CopyInherited(int fd);

// A descriptor that is closed when it goes out of scope, unless released.
struct OwnedFd {
    OwnedFd() = default;
    explicit OwnedFd(const int value) : fd(value) {}
    ~OwnedFd() { Reset(-1); }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    OwnedFd(OwnedFd&&) = delete;
    OwnedFd& operator=(OwnedFd&&) = delete;
    void Reset(int value);
    int Release() {
        const int value = fd;
        fd = -1;
        return value;
    }

    int fd = -1;
};

}  // namespace varnolt::platform
