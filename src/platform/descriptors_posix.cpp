// Descriptors and their names on POSIX (see descriptors_posix.h).
#include "platform/descriptors_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>

#include "platform/streams.h"

namespace varnolt::platform {

mode_t creationMask = 022;

bool WouldBlock(const int error) {
#if EAGAIN == EWOULDBLOCK
    return error == EAGAIN;
#else
    return error == EAGAIN || error == EWOULDBLOCK;
#endif
}

// A descriptor that poll() does not take is waited for with select():
// macOS's poll() takes no device (it reports POLLNVAL for a terminal or
// /dev/null), its select() does.
int WaitFor(const int fd, const short events, const int timeout) {
#ifndef VARNOLT_PORTABLE
    pollfd ready{fd, events, 0};
    const int polled = poll(&ready, 1, timeout);
    if (polled <= 0) {
        return polled;
    }
    if ((static_cast<unsigned>(ready.revents) & POLLNVAL) == 0) {
        return ready.revents;
    }
#endif
    if (fd < 0 || fd >= FD_SETSIZE) {
        return POLLNVAL;  // beyond what select() can watch
    }
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout % 1000) * 1000);
    const int selected = select(fd + 1, events == POLLIN ? &set : nullptr, events == POLLOUT ? &set : nullptr,
                                nullptr, timeout < 0 ? nullptr : &limit);
    if (selected < 0) {
        // A descriptor that is not open, which poll() tells as an event.
        return errno == EBADF ? POLLNVAL : -1;
    }
    return selected == 0 ? 0 : events;
}

FileId IdOf(const struct stat& info) {
    FileId id;
    id.known = true;
    id.volume = static_cast<std::uint64_t>(info.st_dev);
    id.fileLow = static_cast<std::uint64_t>(info.st_ino);
    return id;
}

namespace {

// `name` with repeated slashes and `.` parts taken out (`//dev/./fd//1` is
// `/dev/fd/1`); `..` is left, since it means what the links make of it.
std::string WithoutEmptyParts(const std::string_view name) {
    std::string plain;
    plain.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t slash = std::min(name.find('/', at), name.size());
        const std::string_view part = name.substr(at, slash - at);
        if (!part.empty() && part != ".") {
            plain += part;
            plain += '/';
        } else if (at == 0 && slash == 0) {
            plain += '/';
        }
        at = slash + 1;
    }
    if (!plain.empty() && plain.back() == '/' && !name.ends_with('/') && plain.size() > 1) {
        plain.pop_back();
    }
    return plain;
}

}  // namespace

int InheritedNumber(const char* const name) {
    const std::string plain = WithoutEmptyParts(name);
    const std::string_view text(plain);
    constexpr std::array<std::string_view, 3> Streams = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
    for (std::size_t fd = 0; fd < Streams.size(); ++fd) {
        if (text == Streams[fd]) {
            return static_cast<int>(fd);
        }
    }
    for (const std::string_view folder : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/")}) {
        if (!text.starts_with(folder)) {
            continue;
        }
        const std::string_view digits = text.substr(folder.size());
        int fd = -1;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
        const bool whole = !digits.empty() && digits.front() != '+' && error == std::errc() &&
                           end == digits.data() + digits.size();
        return whole && fd >= 0 ? fd : -1;
    }
    return -1;
}

bool GivenToTheRun(const int fd) {
    // A standard stream that was closed at the start holds the null device
    // only so that no file the run opens takes its number.
    if ((fd == STDIN_FILENO && standardStreams.inputMissing) ||
        (fd == STDOUT_FILENO && standardStreams.outputMissing) ||
        (fd == STDERR_FILENO && standardStreams.errorMissing)) {
        errno = EBADF;
        return false;
    }
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && (static_cast<unsigned>(flags) & FD_CLOEXEC) != 0) {
        errno = EBADF;
        return false;
    }
    return flags >= 0;
}

int CopyInherited(const int fd) {
    return GivenToTheRun(fd) ? fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1) : -1;
}

void OwnedFd::Reset(const int value) {
    if (fd >= 0) {
        close(fd);
    }
    fd = value;
}

}  // namespace varnolt::platform
