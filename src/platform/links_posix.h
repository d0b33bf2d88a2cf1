// The way to an output name on POSIX: symbolic links followed one at a time,
// as the kernel follows them, and the rules of sticky folders.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/kit_posix.h"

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
    // A link that leads to a device, FIFO or socket, opened through the link.
    bool throughLinkToDevice = false;
};

// Follows `name` and its links, each relative to its own folder, at most 40,
// keeping hold of the last folder; refuses what the kernel would. 0 or the
// error.
ErrorCode FollowLinks(const char* name, ChainEnd& end);

// A link, FIFO or regular file that someone else may have planted in a
// shared sticky folder, which the kernel's strictest protections refuse to a
// shell's `>` (root too).
bool PlantedByAnother(const struct stat& folder, const struct stat& file);

// A file in a sticky folder that rename(2) may not replace for this user.
bool MayNotReplaceInStickyFolder(const struct stat& folder, const struct stat& file);

}  // namespace varnolt::platform
