// output_file.h on POSIX: a temporary file beside the target, renamed into
// place in the folder held open; devices and inherited descriptors written
// directly.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <span>

#include "platform/breaks_posix.h"
#include "platform/descriptors_posix.h"
#include "platform/folder_names_posix.h"
#include "platform/held_image_posix.h"
#include "platform/io.h"
#include "platform/links_posix.h"
#include "platform/output_file.h"
#include "platform/output_steps.h"
#include "platform/streams.h"
#include "platform/temporary_name.h"

namespace varnolt::platform {

namespace {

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
ErrorCode OpenDirect(const int folder, const std::string& name, OutputFile& output, FoundOutput& found) {
    const int fd = openat(folder, name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return errno;
    }
    output.handle = fd;
    found.exists = true;
    struct stat info {};
    if (fstat(fd, &info) == 0) {
        output.id = IdOf(info);
        output.isStandardOutput = SameFile(output.id, standardStreams.outputId);
    }
    return 0;
}

// An existing file at the end of the chain: a regular file to replace, or a
// device, FIFO or socket to write directly.
ErrorCode UseExisting(ChainEnd& end, OutputFile& output, FoundOutput& found) {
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
        return OpenDirect(end.folder.fd, end.base, output, found);
    }
    // Replacing the file by rename would get round its write protection.
    if (faccessat(end.folder.fd, end.base.c_str(), W_OK, 0) != 0) {
        return errno;
    }
    // Found now rather than by the rename, once the whole image is written.
    if (MayNotReplaceInStickyFolder(end.folderInfo, info)) {
        return EPERM;
    }
    found.exists = true;
    found.regular = true;
    output.id = IdOf(info);
    output.isStandardOutput = SameFile(output.id, standardStreams.outputId);
    output.attributes = info.st_mode & 07777;
    output.owner = info.st_uid;
    output.group = info.st_gid;
    ReadHead(end.folder.fd, end.base, output);
    output.directoryHandle = end.folder.Release();
    return 0;
}

// The inherited descriptor `fd` as the output: a device, FIFO, socket or
// pipe written directly, a regular file held until the image is complete.
ErrorCode PrepareInherited(const int fd, OutputFile& output, FoundOutput& found) {
    found.given = true;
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
    output.isStandardOutput = SameFile(output.id, standardStreams.outputId);
    found.exists = true;
    if (S_ISREG(info.st_mode)) {
        found.regular = true;
        StartHolding();
        output.heldFor = copy.Release();
        output.held = true;
        return 0;
    }
    output.handle = copy.Release();
    return 0;
}

}  // namespace

ErrorCode FindOutput(const char* const name, OutputFile& output, FoundOutput& found) {
    if (const int fd = InheritedNumber(name); fd >= 0) {
        return PrepareInherited(fd, output, found);
    }
    if (*name == '\0') {
        return ENOENT;  // as open() says; found before the whole image is converted
    }
    output.attributes = 0666 & ~creationMask;
    ChainEnd end;
    if (const ErrorCode error = FollowLinks(name, end); error != 0) {
        return error;
    }
    if (end.inherited >= 0) {
        return PrepareInherited(end.inherited, output, found);
    }
    if (end.throughLinkToDevice) {
        return OpenDirect(end.folder.fd, end.base, output, found);
    }
    output.directory = end.shown.empty() ? "./" : end.shown;
    output.base = end.base;
    if (end.exists) {
        return UseExisting(end, output, found);
    }
    if (end.expected.known) {
        return ENOENT;  // as in UseExisting
    }
    // A name longer than the folder's file system takes (FAT through FUSE
    // tells 255) would fail only at the rename, once the image is written,
    // and some file systems lose the temporary file's space in that failure.
    const NameUnit units = UnitsOf(end.folder.fd);
    if (const long longest = fpathconf(end.folder.fd, _PC_NAME_MAX);
        longest > 0 && NameLength(end.base, units) > static_cast<std::size_t>(longest)) {
        return ENAMETOOLONG;
    }
    // Where names are Windows's (FAT, exFAT, NTFS: `CON`, `a.st.`), one the
    // hidden temporary file's name passes may still be refused at the
    // rename: the name itself is tried first.
    if (units == NameUnit::Utf16) {
        if (const ErrorCode refused = TryName(end.folder.fd, end.base); refused != 0) {
            return refused;
        }
    }
    output.directoryHandle = end.folder.Release();
    return 0;
}

ErrorCode CreateTemporary(OutputFile& output) {
    const int folder = ToFd(output.directoryHandle);
    const bool replaces = output.kind == OutputKind::Replacement;
    // A new file gets its mode as it is created, under the umask, as a
    // shell's `>` gives it. The file it replaces lends its permission bits
    // (under the umask too, so never more open than either) until they are
    // carried over in full below.
    const auto createMode = static_cast<mode_t>(replaces ? output.attributes & 0777 : 0666);

    int createError = 0;
    int fd = -1;
    {
        const HeldBreaks held;
        std::string temp;
        fd = CreateHidden(folder, output.base, createMode, temp);
        createError = fd < 0 ? errno : 0;
        if (fd >= 0) {
            output.handle = fd;
            output.temp = temp;
            ArmTemporary(folder, output.temp.c_str());
        }
    }
    if (createError != 0) {
        // A name that the file system refuses (`a:b.st` on exFAT, invalid
        // UTF-8 on FAT) is the target's fault, not the folder's.
        output.nameRefused = createError != EEXIST && TakesAPlainName(folder);
        return createError;
    }
    if (!replaces) {
        return 0;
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

namespace {

// Errors of linkat() that say the file system has no hard links (FAT).
bool NoHardLinks(const int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

// Gives the temporary file `from` the name `to` in `folder` only where that
// name is free: 0, EEXIST when it is taken, or the error. Atomic where the
// system and the file system rename without replacing, or link; where they
// do neither (FAT through FUSE on a system without renameat2), the name is
// looked at right before the rename.
ErrorCode RenameWithoutReplacing(const int folder, const char* const from, const char* const to) {
#if defined(RENAME_NOREPLACE) && !defined(VARNOLT_PORTABLE)
    if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;  // EINVAL: a file system that does not take the flag
    }
#endif
    if (linkat(folder, from, folder, to, 0) == 0) {
        unlinkat(folder, from, 0);
        return 0;
    }
    if (!NoHardLinks(errno)) {
        return errno;
    }
    struct stat info {};
    if (fstatat(folder, to, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    if (errno != ENOENT) {
        return errno;
    }
    return renameat(folder, from, folder, to) == 0 ? 0 : errno;
}

// What is at the target's name now, where the commit found it other than
// at the start: nothing (a NewFile again) or a regular file (a Replacement,
// with its facts and first bytes as at the start) is to be judged again,
// `output.taken`; anything else, or a file that may not be replaced, is the
// error. Returns the error to commit with.
ErrorCode LookAgain(OutputFile& output) {
    const int folder = ToFd(output.directoryHandle);
    const std::string& name = output.base;
    struct stat info {};
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            return errno;
        }
        output.kind = OutputKind::NewFile;
        output.taken = true;
        return EEXIST;
    }
    if (!S_ISREG(info.st_mode)) {
        return EEXIST;  // a link, folder, device, FIFO or socket put there meanwhile
    }
    if (faccessat(folder, name.c_str(), W_OK, 0) != 0) {
        return errno;
    }
    struct stat folderInfo {};
    if (fstat(folder, &folderInfo) == 0 && MayNotReplaceInStickyFolder(folderInfo, info)) {
        return EPERM;
    }
    output.kind = OutputKind::Replacement;
    output.id = IdOf(info);
    output.head = {};
    output.headSize = 0;
    output.headError = 0;
    ReadHead(folder, name, output);
    output.taken = true;
    return EEXIST;
}

}  // namespace

ErrorCode RenameIntoPlace(OutputFile& output) {
    output.taken = false;
    if (const ErrorCode closeError = CloseSystemHandle(output.handle); closeError != 0) {
        RemoveTemporary(output);
        return closeError;
    }
    const int folder = ToFd(output.directoryHandle);
    const std::string& name = output.base;
    int renameError = 0;
    {
        const HeldBreaks held;
        if (output.kind == OutputKind::NewFile) {
            renameError = RenameWithoutReplacing(folder, output.temp.c_str(), name.c_str());
        } else {
            // Still the file that was judged at the start: only that is replaced.
            struct stat now {};
            const bool same = fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISREG(now.st_mode) && SameFile(IdOf(now), output.id);
            renameError = EEXIST;
            if (same) {
                renameError = renameat(folder, output.temp.c_str(), folder, name.c_str()) != 0 ? errno : 0;
            }
        }
        if (renameError == EEXIST) {
            renameError = LookAgain(output);
        }
        if (renameError == 0) {
            MarkCommitted();
            DisarmTemporary();
        } else if (!output.taken) {
            unlinkat(folder, output.temp.c_str(), 0);
            DisarmTemporary();
        }
    }
    if (output.taken) {
        return renameError;  // the temporary file stays for the next commit or the discard
    }
    output.temp.clear();
    CloseSystemHandle(output.directoryHandle);
    return renameError;
}

std::string HoldingFolderAtFault(const OutputFile& output) {
    return output.kind == OutputKind::Inherited ? HeldImageFailedFolder() : "";
}

void RemoveTemporary(OutputFile& output) {
    CloseSystemHandle(output.handle);
    if (!output.temp.empty()) {
        const HeldBreaks held;
        unlinkat(ToFd(output.directoryHandle), output.temp.c_str(), 0);
        DisarmTemporary();
    }
    output.temp.clear();
    CloseSystemHandle(output.directoryHandle);
}

ErrorCode CloseDirect(OutputFile& output, const bool keep) {
    if (output.kind == OutputKind::Inherited) {
        // Breaks wait while the image goes in and, on failure, out again.
        output.held = false;
        if (output.heldFor == NoHandle) {
            return 0;
        }
        const HeldBreaks held;
        const ErrorCode writeError = keep ? WriteHeldImage(ToFd(output.heldFor), output.undoError) : 0;
        DropHeldImage();
        const ErrorCode closeError = CloseSystemHandle(output.heldFor);
        const ErrorCode error = writeError != 0 ? writeError : closeError;
        if (keep && error == 0) {
            MarkCommitted();
        }
        return error;
    }
    if (output.handle == NoHandle) {
        return 0;
    }
    const ErrorCode error = CloseSystemHandle(output.handle);
    if (keep && error == 0) {
        const HeldBreaks held;
        MarkCommitted();
    }
    return error;
}

}  // namespace varnolt::platform
