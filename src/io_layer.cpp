/*
 * Gathers standard-output text in one process-wide buffer and wraps the file calls of a
 * conversion, building a regular output file under a temporary name until it is renamed into
 * place. Text passes from the Write functions through Append into the buffer, and FlushConsole
 * hands it to the same write loop that serves image data. StartConsole has to run first, since it
 * sets the terminal flag and the creation mask the rest relies on. CreateOutput arms the temporary
 * path for OnBreak, and CommitOutput or DiscardOutput disarms it. That path and its flag are
 * single globals, so one temporary output can be armed at a time.
 */
#include "io_layer.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace varnolt::io {

namespace {

// Console state. `used` and `flushing` are read by the break handler, so they
// are sig_atomic_t; the handler writes out buffer[0, used) unless a flush is
// already under way.
struct Console {
    std::array<char, 8192> buffer{};
    volatile sig_atomic_t used = 0;
    volatile sig_atomic_t flushing = 0;
    bool terminal = false;
    bool lineOpen = false;  // text written since the last line end
    int error = 0;
};

Console console;

// The temporary output file, for the break handler to remove.
const char* volatile breakTempPath = nullptr;
// The flag alone says whether breakTempPath may be used: disarming leaves the old pointer in
// place.
volatile sig_atomic_t breakTempArmed = 0;

mode_t creationMask = 022;

// Writes all of [data, data + size) to fd, retrying partial writes, and
// tells how much went out before a failure; async-signal-safe.
WriteResult WriteFrom(const int fd, const char* const data, const std::size_t size) {
    WriteResult result;
    while (result.size < size) {
        // If 3000 of 5000 bytes go out, the next call starts at byte 3000 and asks for the
        // remaining 2000.
        const ssize_t written = write(fd, data + result.size, size - result.size);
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

int WriteAll(const int fd, const char* const data, const std::size_t size) {
    return WriteFrom(fd, data, size).error;
}

void OnBreak(const int signal) {
    const int savedErrno = errno;
    if (breakTempArmed != 0) {
        unlink(breakTempPath);
    }
    // During a flush part of the buffer may already be out, and writing it here would repeat that
    // text.
    if (console.flushing == 0 && console.error == 0) {
        WriteAll(STDOUT_FILENO, console.buffer.data(), static_cast<std::size_t>(console.used));
    }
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
    // The signal is blocked while its handler runs, so without this raise() would leave it pending
    // instead of ending the process.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    errno = savedErrno;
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
    sigprocmask(SIG_BLOCK, &set, &old);
    return old;
}

// Puts back the whole earlier mask, so a signal blocked before stays blocked. A break that arrived
// in between is delivered here.
void RestoreBreaks(const sigset_t& old) {
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Needs non-empty text because of the back() below, hence the check in WriteText. With 8190 bytes
// held, a 5-byte text puts 2 in the buffer, flushes, and places the other 3 at its start.
void Append(const std::string_view text) {
    if (console.error != 0) {
        return;
    }
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto used = static_cast<std::size_t>(console.used);
        if (used == console.buffer.size()) {
            FlushConsole();
            if (console.error != 0) {
                return;
            }
            continue;
        }
        const std::size_t chunk = std::min(text.size() - offset, console.buffer.size() - used);
        std::memcpy(console.buffer.data() + used, text.data() + offset, chunk);
        // Raised after the copy, because OnBreak takes buffer[0, used) as finished text.
        console.used = static_cast<sig_atomic_t>(used + chunk);
        offset += chunk;
    }
    console.lineOpen = text.back() != '\n';
    if (console.terminal) {
        FlushConsole();
    }
}

}  // namespace

void StartConsole() {
    // Going upwards matters: the lower descriptors are already open when one is tested, so open()
    // returns exactly this number.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // open() takes the lowest free number, which is this one.
            if (open("/dev/null", O_RDWR) != fd) {
                _exit(1);
            }
            if (fd == STDOUT_FILENO) {
                // Writes to /dev/null would succeed, so the closed output is recorded by hand for
                // ConsoleError to return.
                console.error = EBADF;
            }
        }
    }
    console.terminal = isatty(STDOUT_FILENO) != 0;
    signal(SIGPIPE, SIG_IGN);
    // umask() can be read only by setting it, so the old value goes straight back.
    creationMask = umask(0);
    umask(creationMask);
}

void InstallBreakHandlers() {
    struct sigaction action {};
    action.sa_handler = OnBreak;
    sigfillset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
}

void WriteText(const std::string_view text) {
    if (!text.empty()) {
        Append(text);
    }
}

void WriteNumber(const std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and its error
    // code needs no check.
    std::array<char, 24> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    Append(std::string_view(digits.data(), static_cast<std::size_t>(result.ptr - digits.data())));
}

void WriteChar(const char character) {
    Append(std::string_view(&character, 1));
}

void WriteLineEnd() {
    Append("\n");
}

void FlushConsole() {
    if (console.error != 0 || console.used == 0) {
        return;
    }
    // Stays set until `used` is 0; lowered earlier, it would let a break write the same text
    // again.
    console.flushing = 1;
    const int error = WriteAll(STDOUT_FILENO, console.buffer.data(), static_cast<std::size_t>(console.used));
    console.used = 0;
    console.flushing = 0;
    if (error != 0) {
        console.error = error;
    }
}

int ConsoleError() {
    return console.error;
}

void Report(const std::string_view name, const std::string_view reason) {
    if (console.terminal && console.lineOpen) {
        WriteLineEnd();
    }
    FlushConsole();
    std::string line;
    // The 12 covers "varnolt: " (9), ": " (2) and the line end (1).
    line.reserve(name.size() + reason.size() + 12);
    line.append("varnolt: ").append(name).append(": ").append(reason).append("\n");
    WriteAll(STDERR_FILENO, line.data(), line.size());
}

int OpenInput(const char* name, int& fd, struct stat& info) {
    fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    if (fstat(fd, &info) != 0) {
        // Saved before close(), which may change errno.
        error = errno;
    } else if (S_ISDIR(info.st_mode)) {
        // Opening a directory read-only succeeds, so it has to be caught here.
        error = EISDIR;
    }
    if (error != 0) {
        close(fd);
        fd = -1;
    }
    return error;
}

ReadResult ReadFully(const int fd, const std::span<std::uint8_t> destination) {
    return ReadAtLeast(fd, destination, destination.size());
}

ReadResult ReadAtLeast(const int fd, const std::span<std::uint8_t> destination, const std::size_t minimum) {
    ReadResult result;
    // `minimum` must not exceed the destination's size, or a full buffer leads to a zero-byte read
    // that looks like the end of the file. With 4096 bytes of room and a minimum of 100, reads of
    // 60 and 500 stop at 560.
    while (result.size < minimum) {
        const ssize_t got = read(fd, destination.data() + result.size, destination.size() - result.size);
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

bool FileOffset(const int fd, std::uint64_t& offset) {
    const off_t position = lseek(fd, 0, SEEK_CUR);
    offset = position > 0 ? static_cast<std::uint64_t>(position) : 0;
    return position >= 0;
}

WriteResult WriteCounted(const int fd, const std::span<const std::uint8_t> source) {
    return WriteFrom(fd, reinterpret_cast<const char*>(source.data()), source.size());
}

bool IsSameFile(const char* name, const struct stat& input) {
    struct stat info {};
    // A name that does not exist fails stat() and counts as a different file.
    return stat(name, &info) == 0 && info.st_dev == input.st_dev && info.st_ino == input.st_ino;
}

int CreateOutput(const char* name, OutputFile& output) {
    // Overwrites without closing, so `output` must not hold an open file.
    output = OutputFile{};
    if (*name == '\0') {
        return ENOENT;  // as open() says; found before the whole image is converted
    }
    output.target = name;
    // With a mask of 022 this gives 0644.
    output.mode = 0666 & ~creationMask;
    struct stat info {};
    if (stat(name, &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return EISDIR;
        }
        if (!S_ISREG(info.st_mode)) {
            // A device, FIFO or socket cannot be replaced; it is written as is.
            output.fd = open(name, O_WRONLY | O_CLOEXEC);
            if (output.fd < 0) {
                return errno;
            }
            output.direct = true;
            return 0;
        }
        // Replacing the file by rename would get round its write protection.
        if (access(name, W_OK) != 0) {
            return errno;
        }
        output.mode = info.st_mode & 07777;
        // Through a symbolic link, the file it points to is the one replaced.
        if (char* const real = realpath(name, nullptr)) {
            output.target = real;
            std::free(real);
        }
    } else if (errno != ENOENT) {
        return errno;
    }

    // The temporary file shares the target's directory because rename() cannot cross file systems:
    // "out/disk.st" gives "out/.disk.st.XXXXXX".
    const std::size_t slash = output.target.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : output.target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? output.target : output.target.substr(slash + 1);
    // Keep the temporary name within the system's limit on name length.
    output.temp = directory + "." + base.substr(0, 200) + ".XXXXXX";

    const sigset_t old = BlockBreaks();
    output.fd = mkostemp(output.temp.data(), O_CLOEXEC);
    const int createError = output.fd < 0 ? errno : 0;
    if (createError == 0) {
        // Points into output.temp's own storage, so the string must not be changed or moved while
        // armed.
        breakTempPath = output.temp.c_str();
        breakTempArmed = 1;
    } else {
        output.temp.clear();
    }
    RestoreBreaks(old);
    if (createError != 0) {
        return createError;
    }
    // mkostemp() creates the file with mode 0600, and fchmod() ignores the umask, which is why the
    // mode was masked beforehand.
    if (fchmod(output.fd, output.mode) != 0) {
        const int error = errno;
        DiscardOutput(output);
        return error;
    }
    return 0;
}

int CommitOutput(OutputFile& output) {
    const int fd = output.fd;
    // Cleared first so that DiscardOutput does not close the descriptor again.
    output.fd = -1;
    // close() can report a delayed write error, so it is checked before the target is replaced.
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
    // Disarmed before the string is cleared, and with breaks still held, so the handler never sees
    // a stale name.
    breakTempArmed = 0;
    output.temp.clear();
    RestoreBreaks(old);
    return renameError;
}

void DiscardOutput(OutputFile& output) {
    if (output.fd >= 0) {
        close(output.fd);
        output.fd = -1;
    }
    // Empty for a direct, committed or never created output, which leaves nothing to remove.
    if (!output.temp.empty()) {
        const sigset_t old = BlockBreaks();
        unlink(output.temp.c_str());
        breakTempArmed = 0;
        RestoreBreaks(old);
        output.temp.clear();
    }
}

}  // namespace varnolt::io
