// The platform layer: every system call of varnolt goes through here. One
// header, two implementations: platform_posix.cpp (Linux and other Unix
// systems) and platform_windows.cpp (Win32); CMake builds one of them.
//
// Nothing in this header is a type of either system. Names are UTF-8 on
// both; the Windows implementation turns them into UTF-16 for the system.
// Failures are returned as an ErrorCode, the system's own number (errno on
// POSIX, a Win32 error code on Windows), 0 for success; the program says
// what it means with ErrorText.
#pragma once

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace varnolt::platform {

using ErrorCode = int;

// The system's reason for an error, as a message shows it after the name.
// Where the two systems have an error in common (no such file, no access, a
// full disk, ...) the wording is the same on both.
std::string ErrorText(ErrorCode error);

// A file, device or stream as the system knows it: a descriptor on POSIX, a
// HANDLE on Windows.
using Handle = std::intptr_t;
inline constexpr Handle NoHandle = -1;

// The line end of console text: the platform's own.
#ifdef _WIN32
inline constexpr std::string_view LineEnd = "\r\n";
#else
inline constexpr std::string_view LineEnd = "\n";
#endif

// Whether a line of console text left open at the end of a run is ended
// when it is on a terminal: a Unix shell prints its prompt where the cursor
// is, a Windows prompt starts a line of its own.
#ifdef _WIN32
inline constexpr bool EndOpenLineOnTerminal = false;
#else
inline constexpr bool EndOpenLineOnTerminal = true;
#endif

// What tells one file from every other, through any name or link: device
// and inode on POSIX, volume serial number and file ID on Windows.
struct FileId {
    bool known = false;
    std::uint64_t volume = 0;
    std::uint64_t fileHigh = 0;
    std::uint64_t fileLow = 0;
};

// True when both are known and name the same file.
inline bool SameFile(const FileId& a, const FileId& b) {
    return a.known && b.known && a.volume == b.volume && a.fileHigh == b.fileHigh && a.fileLow == b.fileLow;
}

// ---- The process and the console streams ----

#ifdef _WIN32
// A UTF-16 text of Windows (wmain's arguments) in UTF-8.
std::string Utf8FromWide(const wchar_t* text);
#endif

// Call once, first. Makes sure standard input, output and error exist (a
// closed one is opened on the null device; `StandardOutputMissing` then
// tells so; on Windows, where a process may well start without them, text
// for a missing one is dropped and nothing is missing), puts the standard
// streams in binary mode, decides once whether standard output is a
// character device, and makes a vanished reader of a pipe show up as a
// write error instead of ending the process.
void StartProcess();

// True when standard output was closed when the process started. Console
// text then fails with MissingStreamError.
bool StandardOutputMissing();
extern const ErrorCode MissingStreamError;

// True when standard output is a character device (a terminal, the null
// device, a printer): console text is then written out after every write.
bool StandardOutputIsCharacterDevice();
// The same for standard error, where the console text goes when the image
// goes to standard output.
bool StandardErrorIsCharacterDevice();

// True when `name`, as an output, is standard output's own open file (not a
// character device): /dev/stdout, a descriptor or FIFO that standard output
// also writes to, the file standard output was sent to. Looks without
// opening or creating anything, so that it can be asked before the first
// line of console text.
bool NamesStandardOutput(const char* name);

// True when standard output and standard error are the same open file (as
// after `>log 2>&1`), so that their lines interleave in one place.
bool StandardStreamsShareFile();

enum class Stream { Output, Error };

struct WriteResult {
    std::size_t size = 0;  // bytes of the source written
    ErrorCode error = 0;   // 0, or the error of the write that failed
};

// Writes all of `data` to standard output or standard error, retrying
// partial writes and waiting while a non-blocking stream is full. Safe to
// call from the break handler.
WriteResult WriteStandard(Stream stream, const char* data, std::size_t size);

// Writes what the stream takes at once, never waiting for room (POSIX); on
// Windows, what it takes within a tenth of a second. For the break handler.
WriteResult WriteStandardAtOnce(Stream stream, const char* data, std::size_t size);

// Console text accepted but not yet written out, which a break writes out
// before the run ends: the console's own buffer, registered once with
// SetBreakText, whose owner keeps these fields current. The break handler
// writes data[0, size) to the stream as far as it takes it at once, unless
// a write of it is under way (`writing`) or the console has failed.
struct BreakText {
    const char* data = nullptr;
    volatile std::sig_atomic_t size = 0;
    volatile std::sig_atomic_t writing = 0;
    volatile std::sig_atomic_t failed = 0;
    volatile std::sig_atomic_t toStandardError = 0;
};
void SetBreakText(const BreakText* text);

// Makes a keyboard break (SIGINT; Ctrl-C and Ctrl-Break) and the requests to
// end (SIGTERM, SIGHUP, SIGQUIT; the console's close, logoff and shutdown
// events) end the run at once, whatever it is doing: the temporary output
// file, if any, is removed, console text already accepted is written out
// (SetBreakText), and the process ends with status 255 for a
// keyboard break, or by the signal itself for the others. A signal that was
// ignored when the process started stays ignored. Once the output is in
// place (CommitOutput has succeeded), a break ends the run at once with the
// status it has earned (SetStatusAfterCommit), console text not yet written
// out going out only as far as the stream takes it without waiting. 0, or
// the error of the system call that failed (the run should then not go on,
// since a break would leave a temporary file behind).
ErrorCode InstallBreakHandlers();

// The status that a break ends the run with once the output is in place.
// Set before CommitOutput.
void SetStatusAfterCommit(int status);

// ---- The input ----

struct InputFile {
    Handle handle = NoHandle;
    FileId id;
    // True for a file with an offset (a regular file, a block device):
    // reading ahead of the record at hand costs nothing there. False for a
    // pipe, FIFO, socket or terminal, where a read may wait and bytes read
    // ahead are taken from whoever reads the stream next.
    bool seekable = false;
    // The caller's own descriptor (/dev/stdin, /dev/fd/N, /proc/self/fd/N on
    // POSIX), whose offset is shared: a seekable one must be left just after
    // the image (GiveBackInput).
    bool inherited = false;
};

// Opens an existing file for reading. A directory is refused. On POSIX,
// /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N are
// the descriptor the process was given (a copy of it), not a new open of
// the name: a socket works, and a file is read from its offset.
ErrorCode OpenInput(const char* name, InputFile& input);
void CloseInput(InputFile& input);

// Moves a seekable input's offset back by `size` bytes read past the image,
// so that the next reader of a shared descriptor starts right after it.
ErrorCode GiveBackInput(const InputFile& input, std::size_t size);

struct ReadResult {
    std::size_t size = 0;  // bytes placed at the start of the destination
    ErrorCode error = 0;   // 0, or the error of a failed read
};

// Reads until at least `minimum` bytes (at most the destination's size) are
// in, the file ends (size < minimum, error 0) or a read fails. Once it has
// `minimum` bytes it takes what one read gives and does not wait for more.
ReadResult ReadAtLeast(Handle handle, std::span<std::uint8_t> destination, std::size_t minimum);

// Reads until the destination is full, the file ends or a read fails.
inline ReadResult ReadFully(const Handle handle, const std::span<std::uint8_t> destination) {
    return ReadAtLeast(handle, destination, destination.size());
}

// True when a read of the input would not wait: bytes are there to be read,
// the writer of a pipe has gone (the read finds the end), or the input is a
// file with an offset. False when a read may wait, or when the system cannot
// tell (a terminal on Windows).
bool InputReady(Handle handle);

// ---- The output ----

// An output image being written. A regular file (or a name that does not yet
// exist) is written to a fresh hidden temporary file beside it and put in
// place only by CommitOutput; a device, FIFO or socket is written directly.
// Neither copied nor moved: the break handler keeps a pointer into `temp`.
struct OutputFile {
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&&) = delete;
    OutputFile& operator=(OutputFile&&) = delete;
    ~OutputFile() = default;

    Handle handle = NoHandle;
    bool direct = false;  // a device, FIFO or socket, written as it is
    // A regular file on a descriptor the process was given (/dev/stdout
    // sent to a file): written at the descriptor's offset, and on failure or
    // a break cut back to `start`, its size before the run.
    bool inherited = false;
    std::int64_t start = 0;
    // The same file as standard output (same device and inode once opened:
    // /dev/stdout, /dev/fd/1, a FIFO that standard output also writes to, or
    // the regular file that standard output was sent to, which the finished
    // image replaces). The console text then belongs on standard error.
    // Never a character device: every open of /dev/null or of a terminal is
    // the same inode, and nothing reads an image back from there.
    bool isStandardOutput = false;
    bool replaces = false;  // an existing regular file is to be replaced
    FileId id;              // the existing file or device, when there is one
    // The first bytes of the file that would be replaced (up to two).
    std::array<std::uint8_t, 2> head{};
    std::size_t headSize = 0;
    // 0, or why the first bytes of the file to be replaced could not be read
    // (a file that may be written but not read).
    ErrorCode headError = 0;
    // The name the finished file gets, after links: `directory` followed by
    // the file's own name, which is the part after the last slash.
    std::string target;
    // The folder of `target` as the user would name it, ending in a slash
    // ("./" for the working directory); for messages only.
    std::string directory;
    // The temporary file's own name in that folder; empty when direct or not
    // yet made.
    std::string temp;
    // The target's folder, held open from PrepareOutput to CommitOutput or
    // DiscardOutput: the temporary file is made, renamed and removed in it
    // even if the folder is renamed or moved meanwhile. NoHandle when direct.
    Handle directoryHandle = NoHandle;
    // The attributes, owner and group that the finished file gets (those
    // of the file it replaces; owner and group -1 for a new file). The
    // attributes are the mode's permission bits on POSIX, the file
    // attributes on Windows.
    std::uint32_t attributes = 0;
    std::int64_t owner = -1;
    std::int64_t group = -1;
};

// Closes and discards whatever `output` holds (DiscardOutput) and sets
// every field back to what a new OutputFile has.
void ResetOutput(OutputFile& output);

// Looks at what `name` is before anything is made. Follows symbolic links
// one at a time, each relative to its own folder, at most 40 of them; a
// dangling link leads to the name it points to, which is then created as
// open(O_CREAT) through the link would. Opens and keeps the target's folder
// (directoryHandle). Refuses a directory (or a name ending in a slash), an
// existing file that may not be written, a folder that does not exist, and
// a chain of links that loops or goes on too long, or that names a file
// that no path reaches: the link itself is never replaced. In a sticky
// folder that everyone may write to (such as /tmp) it refuses, as the
// kernel's protections do for a shell's `>` and for root too, a link, FIFO
// or regular file whose owner is neither this user nor the folder's owner
// (EACCES); in any sticky folder, a file that the rename could not replace
// (EPERM: not this user's, in a folder not this user's, and not root). For an existing
// regular file reads its first bytes into `head`, as far as it may be read.
// Opens a device, FIFO or socket for writing (direct). Nothing is created.
// The names of inherited descriptors (as in OpenInput) are the descriptor
// itself: written directly, a regular file at its offset (inherited).
// 0 or the error.
ErrorCode PrepareOutput(const char* name, OutputFile& output);

// Creates the temporary file, a new hidden `.NAME.XXXXXX` in the target's
// folder (not for a direct output): a new file with 0666 under the umask,
// as it is created; a replacement with the attributes (mode bits), owner and group of
// the file it replaces, as far as the system and the file system allow (a
// refusal, as from FAT, is no failure). 0 or the error of the creation
// itself; on error nothing is left.
ErrorCode CreateTemporary(OutputFile& output);

// Writes all of `source`, retrying partial writes, and waiting when a
// non-blocking pipe or socket is full; tells how much was written before a
// failure. A write that takes nothing is a failure.
WriteResult WriteAll(Handle handle, std::span<const std::uint8_t> source);

// Closes the output and puts the finished file in place. On failure the
// temporary file is removed and the target is as it was. 0 or the error.
ErrorCode CommitOutput(OutputFile& output);

// Closes the output and removes the temporary file (an inherited regular
// file is cut back to its size before the run); the target stays as it
// was. Safe on an output that was never prepared.
void DiscardOutput(OutputFile& output);

}  // namespace varnolt::platform
