// input_file.h on POSIX.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptors_posix.h"
#include "platform/input_file.h"

namespace varnolt::platform {

ErrorCode OpenInput(const char* const name, InputFile& input) {
    input = InputFile{};
    const int number = InheritedNumber(name);
    const int fd = number >= 0 ? CopyInherited(number) : open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        error = errno;
    } else if (S_ISDIR(info.st_mode)) {
        error = EISDIR;
    }
    if (error != 0) {
        close(fd);
        return error;
    }
    input.handle = fd;
    input.id = IdOf(info);
    input.seekable = lseek(fd, 0, SEEK_CUR) >= 0;
    input.inherited = number >= 0;
    return 0;
}

ErrorCode GiveBackInput(const InputFile& input, const std::size_t size) {
    if (size == 0) {
        return 0;
    }
    return lseek(ToFd(input.handle), -static_cast<off_t>(size), SEEK_CUR) < 0 ? errno : 0;
}

bool InputReady(const Handle handle) {
    // Any event, the end of a pipe (POLLHUP) and an error included, means
    // that a read returns at once.
    return WaitFor(ToFd(handle), POLLIN, 0) > 0;
}

}  // namespace varnolt::platform
