// The way to an output name on POSIX: symbolic links followed one at a time,
// as the kernel follows them, and the rules of sticky folders.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/descriptors_posix.h"

namespace varnolt::platform {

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
    // A link that leads to a device, FIFO or socket: the chain is followed
    // on by hand to the folder that holds it; only where that cannot reach
    // it (a pipe of another process's /proc/PID/fd) is it opened through
    // the link, `viaFolder` and `viaBase`.
    bool throughLinkToDevice = false;
    OwnedFd viaFolder;
    std::string viaBase;
    // The descriptor of the run's own that the name resolves to (through
    // /proc/self/fd, /proc/thread-self/fd, /proc/PID/fd or /dev/fd, by the
    // folder's identity), else -1.
    int inherited = -1;
};

// Follows `name` and its links, each relative to its own folder, at most 40,
// keeping hold of the last folder; refuses what the kernel would, and what
// the rules of shared sticky folders refuse at the folder the name finally
// resolves into. 0 or the error.
ErrorCode FollowLinks(const char* name, ChainEnd& end);

// A link, FIFO or regular file that someone else may have planted in a
// shared sticky folder, which the kernel's strictest protections refuse to a
// shell's `>` (root too).
bool PlantedByAnother(const struct stat& folder, const struct stat& file);

// A file in a sticky folder that rename(2) may not replace for this user.
bool MayNotReplaceInStickyFolder(const struct stat& folder, const struct stat& file);

}  // namespace varnolt::platform
