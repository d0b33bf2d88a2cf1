// What a folder's file system takes, on POSIX (see folder_names_posix.h).
#include "platform/folder_names_posix.h"

#include <fcntl.h>
#if __has_include(<sys/vfs.h>)
#include <sys/vfs.h>  // fstatfs, Linux's
#endif
#include <time.h>
#include <unistd.h>
#if __has_include(<sys/random.h>)
#include <sys/random.h>  // getrandom; getentropy on macOS (the BSDs have it in <unistd.h>)
#endif

#include <array>
#include <cassert>
#include <cerrno>
#include <span>

#include "platform/breaks_posix.h"

namespace varnolt::platform {

namespace {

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

// Six letters of a temporary name, different on every call.
std::string RandomSuffix() {
    std::array<std::uint8_t, 6> random{};
    if (!RandomBytes(random)) {
        // No random bytes: the process and the clock tell runs apart.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        random = MixedBytes(static_cast<std::uint64_t>(now.tv_nsec), static_cast<std::uint64_t>(getpid()));
    }
    return TemporarySuffix(random);
}

}  // namespace

// What the file system of `folder` counts in a name's length. FAT, exFAT,
// NTFS and SMB count UTF-16 units, as does every FUSE file system that
// users' sticks meet (fusefat, exfat-fuse, ntfs-3g), whose kind Linux does
// not tell; elsewhere, and where the system cannot say, bytes.
NameUnit UnitsOf([[maybe_unused]] const int folder) {
#ifdef __linux__
    constexpr std::array<unsigned long, 7> Utf16Kinds = {
        0x65735546,  // FUSE
        0x4d44,      // msdos, vfat
        0x2011BAB0,  // exfat
        0x5346544e,  // ntfs3
        0xFF534D42,  // cifs
        0xFE534D42,  // smb2
        0x517B,      // smb
    };
    struct statfs info {};
    if (fstatfs(folder, &info) == 0) {
        const auto kind = static_cast<unsigned long>(info.f_type);
        for (const unsigned long utf16 : Utf16Kinds) {
            if (kind == utf16) {
                return NameUnit::Utf16;
            }
        }
    }
#endif
    return NameUnit::Byte;
}

// Creates a new hidden temporary file for `target` in `folder`, trying new
// letters while the name exists; the descriptor, or -1 and errno.
int CreateHidden(const int folder, const std::string& target, const mode_t mode, std::string& temp) {
    int error = EEXIST;
    for (int attempt = 0; attempt < TemporaryTries && error == EEXIST; ++attempt) {
        temp = TemporaryName(target, NameUnit::Byte, RandomSuffix());
        const int fd = openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0) {
            return fd;
        }
        error = errno;
    }
    errno = error;
    return -1;
}

// Whether `folder` takes a new file of a plain name, where the temporary
// file of the target's name was refused: the probe is removed at once.
bool TakesAPlainName(const int folder) {
    const HeldBreaks held;
    std::string probe;
    const int fd = CreateHidden(folder, "varnolt", 0600, probe);
    if (fd < 0) {
        return false;
    }
    close(fd);
    unlinkat(folder, probe.c_str(), 0);
    return true;
}

// Whether the file system takes a new file of the free name `name` in
// `folder`: one is made and removed at once, with breaks held off. 0 or the
// error (EEXIST: someone made it meanwhile, which the commit then judges).
ErrorCode TryName(const int folder, const std::string& name) {
    const HeldBreaks held;
    const int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        return errno == EEXIST ? 0 : errno;
    }
    close(fd);
    unlinkat(folder, name.c_str(), 0);
    return 0;
}

}  // namespace varnolt::platform
