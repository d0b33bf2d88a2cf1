// The file and console layer: every system call of varnolt goes through here.
//
// File operations report failure by returning the system's error number (0
// for success); the caller decides what to say. The console is standard
// output, buffered, and written out after every operation when it is a
// terminal. Its first failed write is remembered and silences the console
// for the rest of the run, so that a full disk or a closed pipe on standard
// output never stops a conversion; the entry reports it at the end.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace varnolt::io {

// Set up the console and the process. Call once, first: makes sure file
// descriptors 0 to 2 are taken (a closed standard output counts as a failed
// console, and no file opened later can land on it), decides whether standard
// output is a terminal, and ignores SIGPIPE so that a vanished reader shows
// up as a write error instead of killing the run.
void StartConsole();

// Makes SIGINT, SIGTERM and SIGHUP end the run at once, whatever it is doing
// (a read that waits included): the temporary output file, if any, is
// removed, console text already accepted is written out, and the process
// ends with status 255 (SIGINT) or by the signal itself (the others).
void InstallBreakHandlers();

void WriteText(std::string_view text);
void WriteNumber(std::uint64_t value);
void WriteChar(char character);
void WriteLineEnd();

// Writes out the console buffer now.
void FlushConsole();

// The error number of the first failed console write, 0 while there is none.
int ConsoleError();

// The one form of every diagnostic: "varnolt: NAME: reason" and a line end on
// standard error. Console text accepted so far is written out first, and on a
// terminal an open line of progress letters is ended, so the message stands
// on a line of its own.
void Report(std::string_view name, std::string_view reason);

// Opens an existing file for reading. Fails with EISDIR for a directory.
// On success `info` holds the file's status (for the same-file check).
int OpenInput(const char* name, int& fd, struct stat& info);

struct ReadResult {
    std::size_t size = 0;  // bytes placed at the start of the destination
    int error = 0;         // 0, or the error number of a failed read
};

// Reads until the destination is full, the file ends (size < destination
// size, error 0) or a read fails. Short reads of pipes and slow devices are
// retried.
ReadResult ReadFully(int fd, std::span<std::uint8_t> destination);

// Reads until at least `minimum` bytes (at most the destination's size) are
// in, the file ends (size < minimum, error 0) or a read fails. Once it has
// `minimum` bytes it takes what one read gives and does not wait for more,
// so a pipe that has delivered enough is not waited on.
ReadResult ReadAtLeast(int fd, std::span<std::uint8_t> destination, std::size_t minimum);

// Finds the file offset of `fd`. False for a pipe, socket or terminal,
// which have none and whose reads may wait; `offset` is then 0.
bool FileOffset(int fd, std::uint64_t& offset);

struct WriteResult {
    std::size_t size = 0;  // bytes of the source written
    int error = 0;         // 0, or the error number of the write that failed
};

// Writes all of `source`, retrying partial writes, and tells how much was
// written before a failure.
WriteResult WriteCounted(int fd, std::span<const std::uint8_t> source);

// True when `name` names the file described by `input` (same device and
// inode), through any path, link or hard link.
bool IsSameFile(const char* name, const struct stat& input);

// An output image being written. A regular file (or a name that does not yet
// exist) is written to a fresh temporary file in the same directory and
// renamed over the name only by CommitOutput; a device, FIFO or socket is
// written directly.
struct OutputFile {
    int fd = -1;
    bool direct = false;
    mode_t mode = 0;     // permissions the finished file gets
    std::string target;  // the name the finished file gets
    std::string temp;    // the temporary file, empty when direct
};

// Prepares the output under `name`. Fails, before anything is created, for a
// directory, for an existing file that may not be written, and for a
// directory that does not exist or may not be written.
int CreateOutput(const char* name, OutputFile& output);

// Closes the output and puts the finished file in place. On failure the
// temporary file is removed and the target is as it was. 0 or an error number.
int CommitOutput(OutputFile& output);

// Closes the output and removes the temporary file; the target stays as it
// was. Safe on an output that was never created.
void DiscardOutput(OutputFile& output);

}  // namespace varnolt::io
