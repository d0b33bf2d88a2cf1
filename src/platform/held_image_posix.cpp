// The held image of an Inherited output on POSIX (see held_image_posix.h).
#include "platform/held_image_posix.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/breaks_posix.h"
#include "platform/io.h"
#include "platform/output_steps.h"

namespace varnolt::platform {

namespace {

struct Held {
    std::vector<char> memory;
    int spill = -1;  // the unlinked temporary file of what goes beyond memory
    off_t spilled = 0;
    bool named = false;  // the spill is a file in SpillFolder()
    // The folder of a named spill, when making or writing it failed.
    std::string failedFolder;
};
Held held;

// The folder for a named spill: $TMPDIR, else /tmp.
std::string SpillFolder() {
    const char* const folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// A file of no name for what goes beyond memory: a memory file where the
// system has one (Linux), which no folder holds, else an unlinked O_TMPFILE
// in the folder, else a named file there, removed as soon as it is made,
// with breaks held off between the two so that nothing is ever left. -1
// and errno; `named` tells whether the folder was used.
int OpenSpill(bool& named) {
    named = false;
#if defined(__linux__) && defined(MFD_CLOEXEC) && !defined(VARNOLT_PORTABLE)
    if (const int fd = memfd_create("varnolt", MFD_CLOEXEC); fd >= 0) {
        return fd;
    }
#endif
    named = true;
    const std::string place = SpillFolder();
#if defined(O_TMPFILE) && !defined(VARNOLT_PORTABLE)
    if (const int fd = open(place.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); fd >= 0) {
        return fd;
    }
#endif
    std::string name = place + "/.varnolt.XXXXXX";
    const HeldBreaks heldOff;
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        return -1;
    }
    unlink(name.c_str());
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

// Reads `bytes.size()` bytes of `fd` at `at`, through a reading open of the
// same file where `fd` may only be written (/proc/self/fd/N). 0, or the
// error that kept them from being read.
ErrorCode ReadAt(const int fd, std::vector<char>& bytes, const off_t at) {
    int reader = fd;
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (static_cast<unsigned>(flags) & O_ACCMODE) == O_WRONLY) {
        reader = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (reader < 0) {
            return errno;
        }
    }
    ErrorCode error = 0;
    for (std::size_t got = 0; got < bytes.size();) {
        const ssize_t one =
            pread(reader, bytes.data() + got, bytes.size() - got, at + static_cast<off_t>(got));
        if (one < 0 && errno == EINTR) {
            continue;
        }
        if (one <= 0) {
            error = one < 0 ? errno : EIO;
            break;
        }
        got += static_cast<std::size_t>(one);
    }
    if (reader != fd) {
        close(reader);
    }
    return error;
}

// Writes the held image at fd's offset in one call, the spill mapped beside
// the memory, so that no other writer's bytes land inside it; another call
// only for what a short write left: the bytes written, and the error.
WriteResult WriteOut(const int fd) {
    void* mapped = nullptr;
    const auto spilled = static_cast<std::size_t>(held.spilled);
    if (spilled > 0) {
        mapped = mmap(nullptr, spilled, PROT_READ, MAP_SHARED, held.spill, 0);
        if (mapped == MAP_FAILED) {
            return {0, errno};  // nothing is written yet
        }
    }
    std::array<iovec, 2> parts = {{
        {held.memory.data(), held.memory.size()},
        {mapped, spilled},
    }};
    WriteResult result;
    const std::size_t size = held.memory.size() + spilled;
    while (result.size < size) {
        // The parts from where the last write stopped.
        std::size_t skip = result.size;
        std::size_t first = 0;
        while (skip >= parts.at(first).iov_len && skip > 0) {
            skip -= parts.at(first).iov_len;
            ++first;
        }
        std::array<iovec, 2> rest = parts;
        rest.at(first).iov_base = static_cast<char*>(rest.at(first).iov_base) + skip;
        rest.at(first).iov_len -= skip;
        const ssize_t written = writev(fd, rest.data() + first, static_cast<int>(rest.size() - first));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            result.error = written < 0 ? errno : EIO;
            break;
        }
        result.size += static_cast<std::size_t>(written);
    }
    if (mapped != nullptr) {
        munmap(mapped, spilled);
    }
    return result;
}

}  // namespace

void StartHolding() {
    DropHeldImage();
    held.failedFolder.clear();
    try {
        held.memory.reserve(HeldInMemory);
    } catch (const std::bad_alloc&) {
        // Held as far as memory allows; HoldBytes says when it does not.
    }
}

WriteResult HoldBytes(const char* const data, const std::size_t size) {
    const std::size_t room = HeldInMemory - std::min(held.memory.size(), HeldInMemory);
    const std::size_t inMemory = held.spill < 0 ? std::min(size, room) : 0;
    try {
        held.memory.insert(held.memory.end(), data, data + inMemory);
    } catch (const std::bad_alloc&) {
        return {0, ENOMEM};
    }
    if (inMemory == size) {
        return {size, 0};
    }
    bool named = false;
    if (held.spill < 0 && (held.spill = OpenSpill(named)) < 0) {
        held.failedFolder = SpillFolder();
        return {inMemory, errno};
    }
    held.named = named;
    const WriteResult spilled = WriteAll(held.spill, data + inMemory, size - inMemory);
    held.spilled += static_cast<off_t>(spilled.size);
    if (spilled.error != 0 && held.named) {
        held.failedFolder = SpillFolder();
    }
    return {inMemory + spilled.size, spilled.error};
}

namespace {

// Why writing `size` bytes at `start` of the file `fd` (`info`) would fail,
// where that can be known before writing: past the file size limit (ulimit
// -f), or more than the file system's free room, where it tells. 0 when
// neither.
ErrorCode KnownFailure(const int fd, const struct stat& info, const off_t start, const off_t size) {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<std::uint64_t>(start) + static_cast<std::uint64_t>(size) > limit.rlim_cur) {
        return EFBIG;
    }
    const off_t growth = start + size - std::max(start, info.st_size);
    struct statvfs room {};
    if (growth > 0 && fstatvfs(fd, &room) == 0 && room.f_blocks > 0) {
        // Root may use the blocks kept back for it; others may not.
        const std::uint64_t blocks = geteuid() == 0 ? room.f_bfree : room.f_bavail;
        const std::uint64_t unit = room.f_frsize != 0 ? room.f_frsize : room.f_bsize;
        if (blocks * unit < static_cast<std::uint64_t>(growth)) {
            return ENOSPC;
        }
    }
    return 0;
}

// Puts back what a write of `written` bytes at `start` overwrote (`saved`),
// the size `before` unless another writer has grown the file since, and the
// offset: 0, or the error that left the file changed.
ErrorCode PutBack(const int fd, const std::vector<char>& saved, const std::size_t written, const off_t start,
                  const off_t before, const off_t offset) {
    ErrorCode error = 0;
    const std::size_t back = std::min(saved.size(), written);
    for (std::size_t done = 0; done < back;) {
        const ssize_t one = pwrite(fd, saved.data() + done, back - done, start + static_cast<off_t>(done));
        if (one < 0 && errno == EINTR) {
            continue;
        }
        if (one <= 0) {
            error = one < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(one);
    }
    const off_t grown = std::max(before, start + static_cast<off_t>(written));
    struct stat after {};
    if (fstat(fd, &after) == 0 && after.st_size == grown && grown > before && ftruncate(fd, before) != 0 &&
        error == 0) {
        error = errno;
    }
    lseek(fd, offset, SEEK_SET);
    return error;
}

}  // namespace

ErrorCode WriteHeldImage(const int fd, ErrorCode& undoError) {
    undoError = 0;
    const int flags = fcntl(fd, F_GETFL);
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    struct stat before {};
    if (flags < 0 || offset < 0 || fstat(fd, &before) != 0) {
        return errno;
    }
    // Appending writes go at the end, wherever the offset is.
    const off_t start = (static_cast<unsigned>(flags) & O_APPEND) != 0 ? before.st_size : offset;
    const auto size = static_cast<off_t>(held.memory.size()) + held.spilled;
    if (const ErrorCode known = KnownFailure(fd, before, start, size); known != 0) {
        return known;  // nothing is written
    }
    std::vector<char> overwritten;
    if (start < before.st_size) {
        try {
            overwritten.resize(static_cast<std::size_t>(std::min(size, before.st_size - start)));
        } catch (const std::bad_alloc&) {
            return ENOMEM;  // nothing is written yet
        }
        // Bytes that could not be put back after a failure are not risked.
        if (const ErrorCode unread = ReadAt(fd, overwritten, start); unread != 0) {
            return unread;
        }
    }
    WriteResult written = WriteOut(fd);
    // An error that the file system tells only when the file is closed (NFS,
    // FUSE): a copy closed now hears it while the image can still be undone.
    if (written.error == 0) {
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy >= 0 && close(copy) != 0 && errno != EINTR) {
            written.error = errno;
        }
    }
    if (written.error == 0) {
        return 0;
    }
    undoError = PutBack(fd, overwritten, written.size, start, before.st_size, offset);
    return written.error;
}

void DropHeldImage() {
    held.memory.clear();
    if (held.spill >= 0) {
        close(held.spill);
        held.spill = -1;
    }
    held.spilled = 0;
    held.named = false;
}

const std::string& HeldImageFailedFolder() {
    return held.failedFolder;
}

}  // namespace varnolt::platform
