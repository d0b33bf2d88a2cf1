// streams.h on POSIX.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/descriptors_posix.h"
#include "platform/io.h"
#include "platform/streams.h"

namespace varnolt::platform {

const ErrorCode MissingStreamError = EBADF;

void StartProcess() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // open() takes the lowest free number, which is this one.
            if (open("/dev/null", O_RDWR) != fd) {
                _exit(1);
            }
            standardStreams.inputMissing = standardStreams.inputMissing || fd == STDIN_FILENO;
            standardStreams.outputMissing = standardStreams.outputMissing || fd == STDOUT_FILENO;
            standardStreams.errorMissing = standardStreams.errorMissing || fd == STDERR_FILENO;
        }
    }
    StandardStreams& streams = standardStreams;
    streams.outputIsCharacterDevice = isatty(STDOUT_FILENO) != 0;
    streams.errorIsCharacterDevice = isatty(STDERR_FILENO) != 0;
    struct stat out {};
    struct stat err {};
    struct stat null {};
    if (!streams.outputMissing && fstat(STDOUT_FILENO, &out) == 0) {
        streams.outputId = IdOf(out);
    }
    streams.shareFile = fstat(STDERR_FILENO, &err) == 0 && SameFile(streams.outputId, IdOf(err));
    if (S_ISCHR(out.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
        out.st_rdev == null.st_rdev) {
        streams.outputId = FileId{};
    }
    // A vanished reader of a pipe, and a file size limit (ulimit -f) that a
    // write reaches, show up as failed writes (EPIPE, EFBIG) instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    creationMask = umask(0);
    umask(creationMask);
}

bool NamesStandardOutput(const char* const name) {
    struct stat info {};
    const int fd = InheritedNumber(name);
    if (fd == STDOUT_FILENO && standardStreams.outputMissing) {
        return true;  // refused as the output; the console is not blamed for it
    }
    if (fd >= 0) {
        if (!GivenToTheRun(fd) || fstat(fd, &info) != 0) {
            return false;
        }
    } else if (stat(name, &info) != 0) {
        return false;
    }
    // Of every kind: a terminal or another character device too, where the
    // image would be mixed with the text.
    return SameFile(IdOf(info), standardStreams.outputId);
}

WriteResult WriteStandard(const Stream stream, const char* const data, const std::size_t size) {
    return WriteAll(stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO, data, size);
}

WriteResult WriteStandardAtOnce(const Stream stream, const char* const data, const std::size_t size) {
    const int fd = stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
    WriteResult result;
    // The stream is the caller's too and must stay blocking: a write goes
    // out only when the wait says there is room, and no larger than a pipe
    // takes whole into the room it signals.
    while (result.size < size) {
        const int ready = WaitFor(fd, POLLOUT, 0);
        if (ready <= 0 || (static_cast<unsigned>(ready) & POLLOUT) == 0) {
            result.error = EAGAIN;
            break;
        }
        const std::size_t piece = std::min<std::size_t>(size - result.size, PIPE_BUF);
        const ssize_t written = write(fd, data + result.size, piece);
        if (written <= 0) {
            result.error = written < 0 ? errno : EIO;
            break;
        }
        result.size += static_cast<std::size_t>(written);
    }
    return result;
}

}  // namespace varnolt::platform
