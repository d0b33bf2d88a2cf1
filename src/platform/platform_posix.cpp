// The platform layer on POSIX systems (see platform.h): Linux, and written
// for macOS and the BSDs too (docs/porting.md). Where Linux has a call of its
// own that the others lack, the call every POSIX system has stands in for it
// there. VARNOLT_PORTABLE (the CMake option) builds those stand-ins on Linux
// as well, so that the tests run them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#if __has_include(<sys/random.h>)
#include <sys/random.h>  // getrandom; getentropy on macOS (the BSDs have it in <unistd.h>)
#endif

#include <array>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/platform.h"
#include "platform/platform_common.h"

namespace varnolt::platform {

namespace {

// The temporary output file, for the break handler to remove: its name in
// the folder held open by breakDirectory. Set and cleared with breaks
// blocked.
const char* volatile breakTempName = nullptr;
volatile sig_atomic_t breakDirectory = -1;
volatile sig_atomic_t breakTempArmed = 0;
// An inherited regular file written at its offset, for the break handler
// to cut back to its size before the run. Set and cleared with breaks
// blocked.
volatile sig_atomic_t breakRollbackFd = -1;
volatile off_t breakRollbackSize = 0;
// Set once the output is in place: from then on a break ends the run at
// once with breakStatus.
volatile sig_atomic_t breakCommitted = 0;
volatile sig_atomic_t breakStatus = 0;

// The signals that end a run through OnBreak (when not ignored at start).
constexpr std::array<int, 4> BreakSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Symbolic links followed for one output name at most, as the kernel does.
constexpr int MaxLinks = 40;

// Where a folder may be opened only to name files in it: O_PATH (Linux,
// FreeBSD 13 and later) needs no read permission on the folder, nor does
// O_SEARCH (macOS and the BSDs that have it), which needs only search
// permission. Elsewhere the folder must be readable.
#if defined(O_PATH) && !defined(VARNOLT_PORTABLE)
constexpr int FolderOpenFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH) && !defined(VARNOLT_PORTABLE)
constexpr int FolderOpenFlags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int FolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

mode_t creationMask = 022;

int ToFd(const Handle handle) {
    return static_cast<int>(handle);
}

bool WouldBlock(const int error) {
#if EAGAIN == EWOULDBLOCK
    return error == EAGAIN;
#else
    return error == EAGAIN || error == EWOULDBLOCK;
#endif
}

// Waits until fd is ready for `events` (POLLIN or POLLOUT), for at most
// `timeout` milliseconds (-1: for as long as it takes). Returns what poll()
// does of one descriptor: the events it has (POLLHUP, POLLERR and POLLNVAL
// among them), 0 when the time ran out, -1 and errno when the wait failed.
// A descriptor that poll() does not take is waited for with select():
// macOS's poll() takes no device (it reports POLLNVAL for a terminal or
// /dev/null), its select() does. Async-signal-safe.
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

// Writes all of [data, data + size) to fd, retrying partial writes and
// waiting (WaitFor) while a non-blocking pipe or socket is full, and tells
// how much went out before a failure. A write that takes nothing of a
// non-empty request fails with EIO rather than being tried for ever.
// Async-signal-safe.
WriteResult WriteFrom(const int fd, const char* const data, const std::size_t size) {
    WriteResult result;
    while (result.size < size) {
        const ssize_t written = write(fd, data + result.size, size - result.size);
        if (written > 0) {
            result.size += static_cast<std::size_t>(written);
            continue;
        }
        if (written == 0) {
            result.error = EIO;
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (WouldBlock(errno)) {
            if (WaitFor(fd, POLLOUT, -1) < 0 && errno != EINTR) {
                result.error = errno;
                break;
            }
            continue;
        }
        result.error = errno;
        break;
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

// Runs with every signal blocked (sa_mask). Once the output is in place,
// what is left of the run is writing out the console text: the break ends
// it with the status it has earned, the text going out as far as the
// stream takes it at once.
void OnBreak(const int signal) {
    if (breakCommitted != 0) {
        WriteOutBreakText();
        _exit(breakStatus);
    }
    if (breakTempArmed != 0) {
        unlinkat(breakDirectory, breakTempName, 0);
    }
    if (breakRollbackFd >= 0) {
        if (ftruncate(breakRollbackFd, breakRollbackSize) != 0) {
            errno = 0;  // nothing more can be done on the way out
        }
    }
    WriteOutBreakText();
    if (signal == SIGINT) {
        _exit(255);
    }
    // Let the signal itself end the process, so the parent sees how it ended.
    struct sigaction dflt {};
    dflt.sa_handler = SIG_DFL;
    sigaction(signal, &dflt, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    // Not reached: the default action of these signals ends the process as
    // soon as raise() unblocks it. Never return into the run, whose
    // temporary file is gone.
    _exit(128 + signal);
}

// Blocks the break signals while the temporary file comes into being, is
// renamed or removed, so that the handler always knows whether there is one
// to remove and whether the output is already in place.
sigset_t BlockBreaks() {
    sigset_t set;
    sigset_t old;
    sigemptyset(&set);
    for (const int signal : BreakSignals) {
        sigaddset(&set, signal);
    }
    sigprocmask(SIG_BLOCK, &set, &old);
    return old;
}

void RestoreBreaks(const sigset_t& old) {
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// The descriptor that `name` stands for when it names one the process was
// given: /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N or
// /proc/self/fd/N. -1 for any other name.
int InheritedNumber(const char* const name) {
    const std::string_view text(name);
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

// True when `fd` is open and was given to the run. A descriptor marked
// close-on-exec is the run's own (every one it opens is), never one it was
// given: false, with errno EBADF, as for a descriptor that is not open.
bool GivenToTheRun(const int fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && (static_cast<unsigned>(flags) & FD_CLOEXEC) != 0) {
        errno = EBADF;
        return false;
    }
    return flags >= 0;
}

// A copy of the inherited descriptor `fd`, closed on exec like every
// descriptor of the run's own, or -1 and errno (EBADF for one that was not
// given to the run).
int CopyInherited(const int fd) {
    return GivenToTheRun(fd) ? fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1) : -1;
}

}  // namespace

const ErrorCode MissingStreamError = EBADF;

std::string ErrorText(const ErrorCode error) {
    return std::strerror(error);
}

void StartProcess() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // open() takes the lowest free number, which is this one.
            if (open("/dev/null", O_RDWR) != fd) {
                _exit(1);
            }
            if (fd == STDOUT_FILENO) {
                standardStreams.outputMissing = true;
            }
        }
    }
    StandardStreams& streams = standardStreams;
    streams.outputIsCharacterDevice = isatty(STDOUT_FILENO) != 0;
    streams.errorIsCharacterDevice = isatty(STDERR_FILENO) != 0;
    struct stat out {};
    struct stat err {};
    if (!streams.outputMissing && fstat(STDOUT_FILENO, &out) == 0) {
        streams.outputId = IdOf(out);
    }
    streams.shareFile = fstat(STDERR_FILENO, &err) == 0 && SameFile(streams.outputId, IdOf(err));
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
    if (fd >= 0) {
        if (!GivenToTheRun(fd) || fstat(fd, &info) != 0) {
            return false;
        }
    } else if (stat(name, &info) != 0) {
        return false;
    }
    // Every open of /dev/null or of a terminal is the same inode, and
    // nothing reads an image back from there.
    return !S_ISCHR(info.st_mode) && SameFile(IdOf(info), standardStreams.outputId);
}

WriteResult WriteStandard(const Stream stream, const char* const data, const std::size_t size) {
    return WriteFrom(stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO, data, size);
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

void SetStatusAfterCommit(const int status) {
    breakStatus = status;
}

ErrorCode InstallBreakHandlers() {
    struct sigaction action {};
    action.sa_handler = OnBreak;
    sigfillset(&action.sa_mask);
    for (const int signal : BreakSignals) {
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) != 0) {
            return errno;
        }
        // nohup, or a background job of a shell script: the caller meant
        // this signal to pass the process by.
        if (old.sa_handler == SIG_IGN) {
            continue;
        }
        if (sigaction(signal, &action, nullptr) != 0) {
            return errno;
        }
    }
    return 0;
}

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

void CloseInput(InputFile& input) {
    if (input.handle != NoHandle) {
        close(ToFd(input.handle));
        input.handle = NoHandle;
    }
}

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
        if (got == 0) {
            break;
        }
        result.size += static_cast<std::size_t>(got);
    }
    return result;
}

bool InputReady(const Handle handle) {
    // Any event, the end of a pipe (POLLHUP) and an error included, means
    // that a read returns at once.
    return WaitFor(ToFd(handle), POLLIN, 0) > 0;
}

WriteResult WriteAll(const Handle handle, const std::span<const std::uint8_t> source) {
    return WriteFrom(ToFd(handle), reinterpret_cast<const char*>(source.data()), source.size());
}

namespace {

// A name split at its last slash: the folder part with its slash ("" for
// none, "/" for the root) and the last part ("" when the name ends in a
// slash).
struct SplitName {
    std::string folder;
    std::string base;
};

SplitName Split(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) {
        return {"", name};
    }
    return {name.substr(0, slash + 1), name.substr(slash + 1)};
}

// A descriptor that is closed when it goes out of scope, unless released.
struct OwnedFd {
    OwnedFd() = default;
    explicit OwnedFd(const int value) : fd(value) {}
    ~OwnedFd() {
        if (fd >= 0) {
            close(fd);
        }
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    void Reset(const int value) {
        if (fd >= 0) {
            close(fd);
        }
        fd = value;
    }
    int Release() {
        const int value = fd;
        fd = -1;
        return value;
    }

    int fd = -1;
};

// What open(O_WRONLY | O_CREAT) would say of `name` (relative to `at`)
// ending in a slash: a folder, or nothing that could be created.
ErrorCode RefuseTrailingSlash(const int at, const std::string& name) {
    struct stat info {};
    if (fstatat(at, name.c_str(), &info, 0) == 0) {
        return S_ISDIR(info.st_mode) ? EISDIR : ENOTDIR;
    }
    return errno == ENOENT ? EISDIR : errno;
}

// Reads the first bytes of the regular file `name` in `folder` into
// output.head, or says in output.headError why they could not be read.
void ReadHead(const int folder, const std::string& name, OutputFile& output) {
    const OwnedFd file(
        openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (file.fd < 0) {
        output.headError = errno;
        return;
    }
    const ssize_t got = pread(file.fd, output.head.data(), output.head.size(), 0);
    if (got < 0) {
        output.headError = errno;
        return;
    }
    output.headSize = static_cast<std::size_t>(got);
}

// Opens a device, FIFO or socket `name` in `folder` for writing; the output
// is then written as it is.
ErrorCode OpenDirect(const int folder, const std::string& name, OutputFile& output) {
    const int fd = openat(folder, name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return errno;
    }
    output.handle = fd;
    output.direct = true;
    struct stat info {};
    if (fstat(fd, &info) == 0) {
        output.id = IdOf(info);
        // A character device is no one stream: every open of /dev/null or of
        // a terminal is the same inode, and text sent there is not mixed
        // into an image that anyone reads back.
        output.isStandardOutput = !S_ISCHR(info.st_mode) && SameFile(output.id, standardStreams.outputId);
    }
    return 0;
}

// Fills `bytes` from the system's random source, without waiting for it to
// be ready: false when it cannot. getentropy() is every system's call, but
// on Linux it waits, early in the boot, until the kernel has gathered
// enough; getrandom() is told not to.
bool RandomBytes(std::span<std::uint8_t> bytes) {
#if defined(GRND_NONBLOCK) && !defined(VARNOLT_PORTABLE)
    return getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) == static_cast<ssize_t>(bytes.size());
#else
    assert(bytes.size() <= 256);  // what getentropy() gives in one call
    return getentropy(bytes.data(), bytes.size()) == 0;
#endif
}

// Six characters of a hidden temporary name, different on every call.
void FillSuffix(char* const suffix) {
    static constexpr std::string_view Letters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::uint64_t counter = 0;
    std::array<std::uint8_t, 6> random{};
    if (!RandomBytes(random)) {
        // No random bytes: the process and the clock tell runs apart.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) ^
                            (static_cast<std::uint64_t>(getpid()) << 32U) ^ (++counter * 0x9E3779B97F4A7C15U);
        for (std::uint8_t& byte : random) {
            byte = static_cast<std::uint8_t>(mix);
            mix = (mix >> 8U) | (mix << 56U);
        }
    }
    for (std::size_t i = 0; i < random.size(); ++i) {
        suffix[i] = Letters[random[i] % Letters.size()];
    }
}

// Closes the folder, if held.
void CloseDirectory(OutputFile& output) {
    if (output.directoryHandle != NoHandle) {
        close(ToFd(output.directoryHandle));
        output.directoryHandle = NoHandle;
    }
}

// The target's name as the middle of the temporary name: at most 200 bytes,
// so that the temporary name stays within every file system's limit on a
// name (255 bytes; on FAT, 255 UTF-16 units), cut before a UTF-8 character
// rather than inside one, which a file system that checks its names (VFAT,
// exFAT, NTFS, CIFS) would refuse.
std::string TemporaryStem(const std::string& name) {
    constexpr std::size_t MaxStem = 200;
    if (name.size() <= MaxStem) {
        return name;
    }
    std::size_t size = MaxStem;
    while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0U) == 0x80U) {
        --size;  // name[size] continues the character before it
    }
    return name.substr(0, size);
}

// The name of the target within its folder.
std::string TargetName(const OutputFile& output) {
    return Split(output.target).base;
}

// Where a chain of links ends: the folder that holds the last name, that
// name, and what is there.
struct ChainEnd {
    OwnedFd folder;
    struct stat folderInfo {};
    std::string shown;  // the folder as the user would name it
    std::string base;
    bool exists = false;
    struct stat info {};
    // A link whose target the kernel found to be a regular file: the chain
    // must end at that same file.
    FileId expected;
};

// A name in a sticky folder that everyone may write to (such as /tmp) whose
// owner is neither this user nor the folder's owner: someone else may have
// put it there for this run to use. The kernel refuses to follow such a link
// (protected_symlinks), and an O_CREAT open, as a shell's `>` makes, of such
// a FIFO or regular file (protected_fifos, protected_regular, at their
// first level); that holds for root too, and here whatever those settings
// are.
bool PlantedByAnother(const struct stat& folder, const struct stat& file) {
    return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0 && file.st_uid != geteuid() &&
           file.st_uid != folder.st_uid;
}

// In a sticky folder only the owner of a file, the owner of the folder or a
// privileged user may rename another file over it: rename(2) would refuse.
bool MayNotReplaceInStickyFolder(const struct stat& folder, const struct stat& file) {
    const uid_t user = geteuid();
    return (folder.st_mode & S_ISVTX) != 0 && file.st_uid != user && folder.st_uid != user && user != 0;
}

// Reads the text of the link `name` in `folder`.
ErrorCode ReadLink(const int folder, const std::string& name, std::string& link) {
    std::array<char, 4096> text{};
    const ssize_t length = readlinkat(folder, name.c_str(), text.data(), text.size());
    if (length < 0) {
        return errno;
    }
    if (static_cast<std::size_t>(length) == text.size()) {
        return ENAMETOOLONG;
    }
    if (length == 0) {
        return ENOENT;
    }
    link.assign(text.data(), static_cast<std::size_t>(length));
    return 0;
}

// Looks through the link `end.base` in `end.folder` the way the kernel
// would: a link planted by another is refused, a folder is refused, a
// device, FIFO or socket is opened through the link (such as /dev/stdout,
// whose link in /proc names no file), a regular file becomes
// `end.expected`.
ErrorCode LookThroughLink(ChainEnd& end, OutputFile& output) {
    if (PlantedByAnother(end.folderInfo, end.info)) {
        return EACCES;
    }
    struct stat followed {};
    if (fstatat(end.folder.fd, end.base.c_str(), &followed, 0) != 0) {
        // A dangling link is followed by hand; anything else (a loop, a
        // folder that may not be searched) is the error.
        return errno == ENOENT ? 0 : errno;
    }
    if (S_ISDIR(followed.st_mode)) {
        return EISDIR;
    }
    if (!S_ISREG(followed.st_mode)) {
        return OpenDirect(end.folder.fd, end.base, output);
    }
    end.expected = IdOf(followed);
    return 0;
}

// Follows `name` and its chain of symbolic links one at a time, each
// relative to the folder it is in, keeping hold of the last folder: that is
// where the image is made. Ends with output.direct set when the chain led
// to a device, FIFO or socket.
ErrorCode FollowLinks(const char* const name, ChainEnd& end, OutputFile& output) {
    SplitName part = Split(name);
    end.shown = part.folder;
    int at = AT_FDCWD;   // what part.folder is relative to
    OwnedFd linkFolder;  // holds `at` when it is a link's folder
    for (int links = 0;; ++links) {
        if (part.base.empty()) {
            return RefuseTrailingSlash(at, part.folder);
        }
        end.folder.Reset(openat(at, part.folder.empty() ? "." : part.folder.c_str(), FolderOpenFlags));
        if (end.folder.fd < 0 || fstat(end.folder.fd, &end.folderInfo) != 0) {
            return errno;
        }
        linkFolder.Reset(-1);
        end.base = part.base;
        if (fstatat(end.folder.fd, end.base.c_str(), &end.info, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT ? 0 : errno;  // a new file, or the target of a dangling link
        }
        if (!S_ISLNK(end.info.st_mode)) {
            end.exists = true;
            return 0;
        }
        if (const ErrorCode error = LookThroughLink(end, output); error != 0 || output.direct) {
            return error;
        }
        if (links == MaxLinks) {
            return ELOOP;
        }
        std::string link;
        if (const ErrorCode error = ReadLink(end.folder.fd, end.base, link); error != 0) {
            return error;
        }
        part = Split(link);
        if (link.front() == '/') {
            at = AT_FDCWD;
            end.shown = part.folder;
        } else {
            linkFolder.Reset(end.folder.Release());
            at = linkFolder.fd;
            end.shown += part.folder;
        }
    }
}

// An existing file at the end of the chain: a regular file to replace, or a
// device, FIFO or socket to write directly.
ErrorCode UseExisting(ChainEnd& end, OutputFile& output) {
    const struct stat& info = end.info;
    if (end.expected.known && !SameFile(end.expected, IdOf(info))) {
        return ENOENT;  // the link names a file that no path reaches (deleted, elsewhere)
    }
    if (S_ISDIR(info.st_mode)) {
        return EISDIR;
    }
    if ((S_ISFIFO(info.st_mode) || S_ISREG(info.st_mode)) && PlantedByAnother(end.folderInfo, info)) {
        return EACCES;
    }
    if (!S_ISREG(info.st_mode)) {
        // A device, FIFO or socket cannot be replaced; it is written as is.
        return OpenDirect(end.folder.fd, end.base, output);
    }
    // Replacing the file by rename would get round its write protection.
    if (faccessat(end.folder.fd, end.base.c_str(), W_OK, 0) != 0) {
        return errno;
    }
    // Found now rather than by the rename, once the whole image is written.
    if (MayNotReplaceInStickyFolder(end.folderInfo, info)) {
        return EPERM;
    }
    output.id = IdOf(info);
    output.replaces = true;
    output.isStandardOutput = SameFile(output.id, standardStreams.outputId);
    output.attributes = info.st_mode & 07777;
    output.owner = info.st_uid;
    output.group = info.st_gid;
    ReadHead(end.folder.fd, end.base, output);
    output.directoryHandle = end.folder.Release();
    return 0;
}

// The inherited descriptor `fd` as the output: written directly, a regular
// file at its offset, to be cut back to where it ended if the run fails.
ErrorCode PrepareInherited(const int fd, OutputFile& output) {
    OwnedFd copy(CopyInherited(fd));
    if (copy.fd < 0) {
        return errno;
    }
    const int access = fcntl(copy.fd, F_GETFL);
    struct stat info {};
    if (access < 0 || fstat(copy.fd, &info) != 0) {
        return errno;
    }
    if (S_ISDIR(info.st_mode)) {
        return EISDIR;
    }
    if ((static_cast<unsigned>(access) & O_ACCMODE) == O_RDONLY) {
        return EBADF;  // as the first write would say
    }
    output.id = IdOf(info);
    output.isStandardOutput = !S_ISCHR(info.st_mode) && SameFile(output.id, standardStreams.outputId);
    if (S_ISREG(info.st_mode)) {
        // Appending writes go at the end, wherever the offset is.
        const off_t start =
            (static_cast<unsigned>(access) & O_APPEND) != 0 ? info.st_size : lseek(copy.fd, 0, SEEK_CUR);
        if (start < 0) {
            return errno;
        }
        output.inherited = true;
        output.start = start;
        const sigset_t old = BlockBreaks();
        breakRollbackSize = start;
        breakRollbackFd = copy.fd;
        RestoreBreaks(old);
    }
    output.direct = true;
    output.handle = copy.Release();
    return 0;
}

// Closes an inherited regular file's copy; cut back to its size before the
// run unless `keep`. 0 or the error of the close.
ErrorCode CloseInherited(OutputFile& output, const bool keep) {
    const sigset_t old = BlockBreaks();
    if (!keep && ftruncate(ToFd(output.handle), static_cast<off_t>(output.start)) != 0) {
        errno = 0;  // what is left is what the run wrote; nothing more can be done
    }
    breakRollbackFd = -1;
    const int error = close(ToFd(output.handle)) != 0 ? errno : 0;
    output.handle = NoHandle;
    output.inherited = false;
    if (keep && error == 0) {
        breakCommitted = 1;
    }
    RestoreBreaks(old);
    return error;
}

}  // namespace

ErrorCode PrepareOutput(const char* const name, OutputFile& output) {
    ResetOutput(output);
    if (const int fd = InheritedNumber(name); fd >= 0) {
        return PrepareInherited(fd, output);
    }
    if (*name == '\0') {
        return ENOENT;  // as open() says; found before the whole image is converted
    }
    output.attributes = 0666 & ~creationMask;
    ChainEnd end;
    if (const ErrorCode error = FollowLinks(name, end, output); error != 0 || output.direct) {
        return error;
    }
    output.directory = end.shown.empty() ? "./" : end.shown;
    output.target = end.shown + end.base;
    if (end.exists) {
        return UseExisting(end, output);
    }
    if (end.expected.known) {
        return ENOENT;  // as in UseExisting
    }
    // A name longer than the folder's file system takes (FAT through FUSE
    // tells 255) would fail only at the rename, once the image is written,
    // and some file systems lose the temporary file's space in that failure.
    if (const long longest = fpathconf(end.folder.fd, _PC_NAME_MAX);
        longest > 0 && end.base.size() > static_cast<std::size_t>(longest)) {
        return ENAMETOOLONG;
    }
    output.directoryHandle = end.folder.Release();
    return 0;
}

ErrorCode CreateTemporary(OutputFile& output) {
    const int folder = ToFd(output.directoryHandle);
    std::string temp = ".";
    temp += TemporaryStem(TargetName(output));
    temp += ".XXXXXX";
    char* const suffix = temp.data() + temp.size() - 6;
    // A new file gets its mode as it is created, under the umask, as a
    // shell's `>` gives it. The file it replaces lends its permission bits
    // (under the umask too, so never more open than either) until they are
    // carried over in full below.
    const auto createMode = static_cast<mode_t>(output.replaces ? output.attributes & 0777 : 0666);

    int fd = -1;
    int createError = EEXIST;
    for (int attempt = 0; attempt < 100 && createError == EEXIST; ++attempt) {
        FillSuffix(suffix);
        const sigset_t old = BlockBreaks();
        fd = openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, createMode);
        createError = fd < 0 ? errno : 0;
        if (createError == 0) {
            output.handle = fd;
            output.temp = temp;
            breakDirectory = folder;
            breakTempName = output.temp.c_str();
            breakTempArmed = 1;
        }
        RestoreBreaks(old);
    }
    if (createError != 0 || !output.replaces) {
        return createError;
    }
    // The owner, group and mode of the file replaced, as far as the system
    // and the file system allow: root may give any owner, others only a
    // group they are in; FAT, exFAT, NTFS and network shares may hold none
    // of them (EPERM, ENOSYS, EOPNOTSUPP, ...). None of that is a failure,
    // as it is none for cp. The owner first, since a change of owner clears
    // the set-user-ID and set-group-ID bits.
    if (output.owner != static_cast<std::int64_t>(geteuid()) ||
        output.group != static_cast<std::int64_t>(getegid())) {
        const auto owner = static_cast<uid_t>(output.owner);
        const auto group = static_cast<gid_t>(output.group);
        if (fchown(fd, owner, group) != 0 && (errno == EPERM || errno == EINVAL)) {
            // The group alone, where the owner may not be given.
            if (fchown(fd, static_cast<uid_t>(-1), group) != 0) {
                errno = 0;
            }
        }
    }
    if (fchmod(fd, static_cast<mode_t>(output.attributes)) != 0) {
        errno = 0;
    }
    return 0;
}

ErrorCode CommitOutput(OutputFile& output) {
    if (output.inherited) {
        return CloseInherited(output, true);
    }
    const int fd = ToFd(output.handle);
    output.handle = NoHandle;
    const int closeError = close(fd) != 0 ? errno : 0;
    if (output.direct) {
        if (closeError == 0) {
            breakCommitted = 1;
        }
        return closeError;
    }
    if (closeError != 0) {
        DiscardOutput(output);
        return closeError;
    }
    const int folder = ToFd(output.directoryHandle);
    const sigset_t old = BlockBreaks();
    const int renameError =
        renameat(folder, output.temp.c_str(), folder, TargetName(output).c_str()) != 0 ? errno : 0;
    if (renameError == 0) {
        breakCommitted = 1;
    } else {
        unlinkat(folder, output.temp.c_str(), 0);
    }
    breakTempArmed = 0;
    RestoreBreaks(old);
    output.temp.clear();
    CloseDirectory(output);
    return renameError;
}

void DiscardOutput(OutputFile& output) {
    if (output.inherited) {
        CloseInherited(output, false);
    }
    if (output.handle != NoHandle) {
        close(ToFd(output.handle));
        output.handle = NoHandle;
    }
    if (!output.temp.empty()) {
        const sigset_t old = BlockBreaks();
        unlinkat(ToFd(output.directoryHandle), output.temp.c_str(), 0);
        breakTempArmed = 0;
        RestoreBreaks(old);
        output.temp.clear();
    }
    CloseDirectory(output);
}

}  // namespace varnolt::platform
