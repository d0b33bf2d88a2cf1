// The platform layer on POSIX systems (see platform.h).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "platform.h"

namespace varnolt::platform {

namespace {

// StartProcess sets these three once. A missing output has to be remembered, because /dev/null
// then takes its place and the descriptor looks open.
bool outputMissing = false;
bool outputIsCharacterDevice = false;
bool streamsShareFile = false;

// The temporary output file, for the break handler to remove.
const char* volatile breakTempPath = nullptr;
// Guards breakTempPath, which points into the string output.temp. While this is set, that string
// must not be changed, moved or destroyed.
volatile sig_atomic_t breakTempArmed = 0;

// Replaced by the process's real mask in StartProcess; PrepareOutput uses it for the mode of a new
// file.
mode_t creationMask = 022;

int ToFd(const Handle handle) {
    return static_cast<int>(handle);
}

// Writes all of [data, data + size) to fd, retrying partial writes, and
// tells how much went out before a failure; async-signal-safe.
WriteResult WriteFrom(const int fd, const char* const data, const std::size_t size) {
    WriteResult result;
    while (result.size < size) {
        const ssize_t written = write(fd, data + result.size, size - result.size);
        // A signal that came before any byte went out is no failure, so the write is tried again.
        // On a real error, result.size still tells what went out before it.
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            result.error = errno;
            break;
        }
        result.size += static_cast<std::size_t>(written);
    }
    return result;
}

FileId IdOf(const struct stat& info) {
    FileId id;
    id.known = true;
    id.volume = static_cast<std::uint64_t>(info.st_dev);
    id.fileLow = static_cast<std::uint64_t>(info.st_ino);
    return id;
}

// Runs at any point of the program, so it relies on the flag and pointer that CreateTemporary,
// CommitOutput and DiscardOutput keep in step. The temporary file goes first, then the console's
// pending text is written.
void OnBreak(const int signal) {
    if (breakTempArmed != 0) {
        unlink(breakTempPath);
    }
    console::WriteOutAtBreak();
    if (signal == SIGINT) {
        _exit(255);
    }
    // Let the signal itself end the process, so the parent sees how it ended.
    struct sigaction dflt {};
    dflt.sa_handler = SIG_DFL;
    // The signal is blocked while its handler runs, so the default action must be set and the
    // signal unblocked before raise can end the process.
    sigaction(signal, &dflt, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    // Reached only if the raised signal did not end the process; SIGTERM, 15, would then give 143.
    _exit(128 + signal);
}

// Blocks the break signals while the temporary file comes into being or is
// renamed, so that the handler always knows whether there is one to remove.
sigset_t BlockBreaks() {
    sigset_t set;
    sigset_t old;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // A break that arrives while blocked stays pending and reaches OnBreak once RestoreBreaks puts
    // the old mask back.
    sigprocmask(SIG_BLOCK, &set, &old);
    return old;
}

void RestoreBreaks(const sigset_t& old) {
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

const ErrorCode MissingStreamError = EBADF;

std::string ErrorText(const ErrorCode error) {
    return std::strerror(error);
}

// An id that is not known equals nothing, not even itself, so files that could not be identified
// never count as the same.
bool SameFile(const FileId& a, const FileId& b) {
    return a.known && b.known && a.volume == b.volume && a.fileHigh == b.fileHigh && a.fileLow == b.fileLow;
}

// Must run before the program opens any file. Otherwise a file could get the number of a closed
// standard stream, and text meant for that stream would land in it. Going upwards fills the lowest
// gap first, which is the number open() returns.
void StartProcess() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // open() takes the lowest free number, which is this one.
            if (open("/dev/null", O_RDWR) != fd) {
                _exit(1);
            }
            if (fd == STDOUT_FILENO) {
                outputMissing = true;
            }
        }
    }
    outputIsCharacterDevice = isatty(STDOUT_FILENO) != 0;
    struct stat out {};
    struct stat err {};
    // Device and inode together identify a file. If both streams were closed, both are /dev/null
    // by now and count as shared.
    streamsShareFile = fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
                       out.st_dev == err.st_dev && out.st_ino == err.st_ino;
    // Writing to a closed pipe then fails with EPIPE, which WriteFrom returns as an error, instead
    // of ending the process.
    signal(SIGPIPE, SIG_IGN);
    // The mask can be read only by setting it, so it is set to 0 and put back at once. No other
    // thread should be creating files meanwhile.
    creationMask = umask(0);
    umask(creationMask);
}

bool StandardOutputMissing() {
    return outputMissing;
}

bool StandardOutputIsCharacterDevice() {
    return outputIsCharacterDevice;
}

bool StandardStreamsShareFile() {
    return streamsShareFile;
}

WriteResult WriteStandard(const Stream stream, const char* const data, const std::size_t size) {
    return WriteFrom(stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO, data, size);
}

void InstallBreakHandlers() {
    struct sigaction action {};
    action.sa_handler = OnBreak;
    // Blocks other signals during OnBreak, so a second break cannot interrupt the cleanup of the
    // first.
    sigfillset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
}

// Overwrites `input` without closing what it held, so an earlier file must go through CloseInput
// first. On failure it is left with no handle.
ErrorCode OpenInput(const char* const name, InputFile& input) {
    input = InputFile{};
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    struct stat info {};
    // Asks about the open descriptor rather than the name, so the answer is for the very file that
    // will be read. Opening a directory for reading succeeds, hence the test for one here.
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
    // Pipes and sockets have no offset, so lseek fails on them.
    input.seekable = lseek(fd, 0, SEEK_CUR) >= 0;
    return 0;
}

void CloseInput(InputFile& input) {
    if (input.handle != NoHandle) {
        close(ToFd(input.handle));
        input.handle = NoHandle;
    }
}

ReadResult ReadFully(const Handle handle, const std::span<std::uint8_t> destination) {
    return ReadAtLeast(handle, destination, destination.size());
}

// Stops as soon as `minimum` bytes are in, though each read may fill the rest of the destination.
// With a minimum of 4 and room for 64, a read of 3 bytes is followed by one asking for up to 61.
// `minimum` must not exceed the destination's size, or a full destination would look like the end
// of the input.
ReadResult ReadAtLeast(const Handle handle, const std::span<std::uint8_t> destination,
                       const std::size_t minimum) {
    ReadResult result;
    while (result.size < minimum) {
        const ssize_t got =
            read(ToFd(handle), destination.data() + result.size, destination.size() - result.size);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            result.error = errno;
            break;
        }
        // The end of the input is no error: the caller sees it as fewer bytes than the minimum
        // with error 0.
        if (got == 0) {
            break;
        }
        result.size += static_cast<std::size_t>(got);
    }
    return result;
}

WriteResult WriteAll(const Handle handle, const std::span<const std::uint8_t> source) {
    return WriteFrom(ToFd(handle), reinterpret_cast<const char*>(source.data()), source.size());
}

// Checks the target before any conversion work and creates nothing beside it; CreateTemporary does
// that later. A target that is not a regular file is opened here and marked direct, so
// CommitOutput only closes it.
ErrorCode PrepareOutput(const char* const name, OutputFile& output) {
    DiscardOutput(output);
    output.direct = false;
    output.isStandardOutput = false;
    output.replaces = false;
    output.id = FileId{};
    output.headSize = 0;
    if (*name == '\0') {
        return ENOENT;  // as open() says; found before the whole image is converted
    }
    output.target = name;
    // The mode open() would give a new file: with a mask of 022 this is 0644.
    output.permissions = 0666 & ~creationMask;
    struct stat info {};
    if (stat(name, &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return EISDIR;
        }
        output.id = IdOf(info);
        if (!S_ISREG(info.st_mode)) {
            // A device, FIFO or socket cannot be replaced; it is written as is.
            const int fd = open(name, O_WRONLY | O_CLOEXEC);
            if (fd < 0) {
                return errno;
            }
            output.handle = fd;
            output.direct = true;
            return 0;
        }
        // Replacing the file by rename would get round its write protection.
        if (access(name, W_OK) != 0) {
            return errno;
        }
        output.replaces = true;
        // CreateTemporary gives these bits to the temporary file, so the replacement keeps the old
        // file's mode.
        output.permissions = info.st_mode & 07777;
        // Through a symbolic link, the file it points to is the one replaced.
        if (char* const real = realpath(name, nullptr)) {
            // realpath allocates its result, which is freed once copied. If it fails, the name as
            // given stays the target.
            output.target = real;
            std::free(real);
        }
    } else if (errno != ENOENT) {
        return errno;
    }
    const std::size_t slash = output.target.rfind('/');
    // "out/disk" gives "out/", "/disk" gives "/", and a bare name gives ".".
    output.directory = slash == std::string::npos ? "." : output.target.substr(0, slash + 1);
    return 0;
}

// The temporary file lies in the target's own directory, so that the rename in CommitOutput stays
// within one file system and replaces the target in one step.
ErrorCode CreateTemporary(OutputFile& output) {
    const std::size_t slash = output.target.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : output.target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? output.target : output.target.substr(slash + 1);
    // Keep the temporary name within the system's limit on name length.
    output.temp = directory + "." + base.substr(0, 200) + ".XXXXXX";

    const sigset_t old = BlockBreaks();
    // mkostemp puts its letters over the X's in the string itself, so output.temp then holds the
    // real name.
    const int fd = mkostemp(output.temp.data(), O_CLOEXEC);
    const int createError = fd < 0 ? errno : 0;
    if (createError == 0) {
        output.handle = fd;
        breakTempPath = output.temp.c_str();
        // Set last, once the path is in place. From here until commit or discard, a break removes
        // the file.
        breakTempArmed = 1;
    } else {
        // An empty name tells DiscardOutput that there is no file to remove.
        output.temp.clear();
    }
    RestoreBreaks(old);
    if (createError != 0) {
        return createError;
    }
    // mkostemp creates the file for its owner alone. fchmod does not apply the creation mask,
    // which is why PrepareOutput has already taken it out of a new file's mode.
    if (fchmod(fd, static_cast<mode_t>(output.permissions)) != 0) {
        const int error = errno;
        DiscardOutput(output);
        return error;
    }
    return 0;
}

ErrorCode CommitOutput(OutputFile& output) {
    const int fd = ToFd(output.handle);
    // Forgotten before the close, so that DiscardOutput cannot close the same number again after a
    // failure.
    output.handle = NoHandle;
    // Some file systems report a failed write only at close, so this is checked before the rename,
    // while the old target is still whole.
    const int closeError = close(fd) != 0 ? errno : 0;
    if (output.direct) {
        return closeError;
    }
    if (closeError != 0) {
        DiscardOutput(output);
        return closeError;
    }
    const sigset_t old = BlockBreaks();
    const int renameError = rename(output.temp.c_str(), output.target.c_str()) != 0 ? errno : 0;
    if (renameError != 0) {
        unlink(output.temp.c_str());
    }
    // The flag drops before the name is cleared, as the handler's pointer leads into that string.
    breakTempArmed = 0;
    output.temp.clear();
    RestoreBreaks(old);
    return renameError;
}

// Does nothing when there is neither a handle nor a temporary name, so it may be called at any
// stage and more than once. What was written directly to a device stays written.
void DiscardOutput(OutputFile& output) {
    if (output.handle != NoHandle) {
        close(ToFd(output.handle));
        output.handle = NoHandle;
    }
    if (!output.temp.empty()) {
        const sigset_t old = BlockBreaks();
        unlink(output.temp.c_str());
        breakTempArmed = 0;
        RestoreBreaks(old);
        output.temp.clear();
    }
}

}  // namespace varnolt::platform
