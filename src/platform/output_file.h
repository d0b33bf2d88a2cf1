// The output file: what the image goes to, and how it is put in place or
// undone. What happens to each kind is told in the manual, "The output file".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/system.h"

namespace varnolt::platform {

enum class OutputKind {
    NewFile,      // a name that does not exist: a temporary file, renamed
    Replacement,  // an existing regular file: a temporary file, renamed over it
    Stream,       // a device, FIFO, socket or pipe: written directly
    Inherited,    // a regular file on a descriptor the run was given
};

// An output being written. Neither copied nor moved: the break handler
// keeps a pointer into `temp`.
struct OutputFile {
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&&) = delete;
    OutputFile& operator=(OutputFile&&) = delete;
    ~OutputFile() = default;

    Handle handle = NoHandle;  // where the image is written, unless held
    // An Inherited file (POSIX): the image is held (WriteToSink) until the
    // commit writes it whole to `heldFor`, the file's own descriptor.
    bool held = false;
    Handle heldFor = NoHandle;
    // The target's folder, held open until the commit or discard (POSIX).
    Handle directoryHandle = NoHandle;
    FileId id;  // the existing file or device, when there is one
    // The target's folder as the user would name it, ending in a separator
    // (for messages); its name in the folder held open (POSIX), or its full
    // name, which the rename takes (Windows); both after links.
    std::string directory;
    std::string base;
    std::string target;
    // The temporary file's own name in that folder, once made.
    std::string temp;
    // What the finished file gets: owner and group (-1: a new file's own),
    // and the mode's permission bits (POSIX) or file attributes (Windows).
    std::int64_t owner = -1;
    std::int64_t group = -1;
    std::uint32_t attributes = 0;
    OutputKind kind = OutputKind::NewFile;
    // A Replacement's first bytes (up to two), or why they could not be read.
    std::size_t headSize = 0;
    ErrorCode headError = 0;
    std::array<std::uint8_t, 2> head{};
    // The same file as standard output (on POSIX of any kind, a terminal
    // too): the console text then belongs on standard error.
    bool isStandardOutput = false;
    // Set when CreateTemporary failed for the name itself: the folder takes
    // other new files, so the error is the target's, not the folder's.
    bool nameRefused = false;
    // Set when CommitOutput found the target's name taken or changed since
    // the start: kind, id and head now tell what is there, to be judged as
    // at the start before CommitOutput is called again.
    bool taken = false;
    // Set when a failed commit could not put the target back as it was
    // (an Inherited file that may only be appended to, say): why.
    ErrorCode undoError = 0;
};

// Finds what `name` is, opening what is written directly, and decides the
// output's kind; refuses what may not be written (see the manual). 0 or
// the error.
ErrorCode PrepareOutput(const char* name, OutputFile& output);

// Where the conversion writes the image: a handle, written as the image
// comes, or the held image of an Inherited file, written at the commit.
struct OutputSink {
    Handle handle = NoHandle;
    bool held = false;
};
inline OutputSink SinkOf(const OutputFile& output) {
    return {output.handle, output.held};
}

// Writes all of `bytes` to the sink, as WriteAll does.
WriteResult WriteToSink(const OutputSink& sink, std::span<const std::uint8_t> bytes);

// True for the kinds written to a temporary file beside the target.
inline bool MadeBeside(const OutputFile& output) {
    return output.kind == OutputKind::NewFile || output.kind == OutputKind::Replacement;
}

// Creates the temporary file of a NewFile or Replacement. 0 or the error
// (nameRefused tells whose); on error nothing is left.
ErrorCode CreateTemporary(OutputFile& output);

// Puts the finished image in place, never over a file other than the one
// judged (a new file over nothing); on failure the target stays as it was.
// 0 or the error; with `taken` set, the temporary file is kept.
ErrorCode CommitOutput(OutputFile& output);

// Undoes the output, leaving the target as it was; safe on an output that
// was never prepared.
void DiscardOutput(OutputFile& output);

// The temporary folder ($TMPDIR, or /tmp) to blame for a failed write of an
// Inherited output whose image it was to hold, else "" (the output's).
std::string HoldingFolderAtFault(const OutputFile& output);

// DiscardOutput, and every field back to what a new OutputFile has.
void ResetOutput(OutputFile& output);

}  // namespace varnolt::platform
