// Links and sticky folders on POSIX (see links_posix.h).
#include "platform/links_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

namespace varnolt::platform {

namespace {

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

// What open(O_WRONLY | O_CREAT) would say of `name` (relative to `at`)
// ending in a slash: a folder, or nothing that could be created.
ErrorCode RefuseTrailingSlash(const int at, const std::string& name) {
    struct stat info {};
    if (fstatat(at, name.c_str(), &info, 0) == 0) {
        return S_ISDIR(info.st_mode) ? EISDIR : ENOTDIR;
    }
    return errno == ENOENT ? EISDIR : errno;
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

// The number that `base` spells in full in decimal, else -1.
int DescriptorNumber(const std::string& base) {
    // As the kernel reads the names in /proc/PID/fd: no sign, no leading 0.
    if (base.empty() || base.size() > 9 || base.find_first_not_of("0123456789") != std::string::npos ||
        (base.size() > 1 && base.front() == '0')) {
        return -1;
    }
    return std::stoi(base);
}

// True when `folder` is the run's own folder of descriptors, whatever
// spelling or link led there.
bool IsOwnDescriptorFolder(const struct stat& folder) {
    for (const char* const own : {"/proc/self/fd", "/proc/thread-self/fd", "/dev/fd"}) {
        struct stat info {};
        if (stat(own, &info) == 0 && S_ISDIR(info.st_mode) && SameFile(IdOf(info), IdOf(folder))) {
            return true;
        }
    }
    return false;
}

// Looks through the link `end.base` in `end.folder` the way the kernel
// would: a link planted by another is refused, a folder is refused; what it
// leads to becomes `end.expected`, and the first device, FIFO or socket
// reached keeps its link in `end.viaFolder` (such as a pipe of /proc/PID/fd,
// whose link names no file).
ErrorCode LookThroughLink(ChainEnd& end) {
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
    if (!S_ISREG(followed.st_mode) && end.viaFolder.fd < 0) {
        end.viaFolder.Reset(fcntl(end.folder.fd, F_DUPFD_CLOEXEC, 0));
        end.viaBase = end.base;
    }
    end.expected = IdOf(followed);
    return 0;
}

// The chain ended without reaching what the kernel found through a link to
// a device, FIFO or socket: that is opened through the link itself.
ErrorCode EndAtDeviceLink(ChainEnd& end) {
    if (end.viaFolder.fd < 0 || !end.expected.known ||
        (end.exists && SameFile(end.expected, IdOf(end.info)))) {
        return 0;
    }
    end.folder.Reset(end.viaFolder.Release());
    end.base = end.viaBase;
    end.exists = true;
    end.throughLinkToDevice = true;
    return 0;
}

// Looks at `end.base` in `end.folder`: `ends` tells whether the chain ends
// there (at one of the run's descriptors, at nothing, or at what is no
// link), else the link has been looked through. 0 or the error.
ErrorCode LookAt(ChainEnd& end, bool& ends) {
    ends = true;
    if (const int fd = DescriptorNumber(end.base); fd >= 0 && IsOwnDescriptorFolder(end.folderInfo)) {
        end.inherited = fd;
        return 0;
    }
    if (fstatat(end.folder.fd, end.base.c_str(), &end.info, AT_SYMLINK_NOFOLLOW) != 0) {
        // A new file, or the target of a dangling link.
        return errno == ENOENT ? EndAtDeviceLink(end) : errno;
    }
    if (!S_ISLNK(end.info.st_mode)) {
        end.exists = true;
        return EndAtDeviceLink(end);
    }
    ends = false;
    return LookThroughLink(end);
}

}  // namespace

ErrorCode FollowLinks(const char* const name, ChainEnd& end) {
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
        bool ends = true;
        if (const ErrorCode error = LookAt(end, ends); error != 0 || ends) {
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

// The kernel refuses to follow such a link in a sticky folder that others
// may write to (protected_symlinks), and an O_CREAT open of such a FIFO or
// regular file in one that others or its group may write to
// (protected_fifos, protected_regular at their strictest, 2); here whatever
// those settings are.
bool PlantedByAnother(const struct stat& folder, const struct stat& file) {
    const mode_t shared = S_ISLNK(file.st_mode) ? S_IWOTH : S_IWOTH | S_IWGRP;
    return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & shared) != 0 && file.st_uid != geteuid() &&
           file.st_uid != folder.st_uid;
}

// Only the owner of a file, the owner of the folder or a privileged user
// may rename another file over it in a sticky folder.
bool MayNotReplaceInStickyFolder(const struct stat& folder, const struct stat& file) {
    const uid_t user = geteuid();
    return (folder.st_mode & S_ISVTX) != 0 && file.st_uid != user && folder.st_uid != user && user != 0;
}

}  // namespace varnolt::platform
