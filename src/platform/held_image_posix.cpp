// The held image of an Inherited output on POSIX (see held_image_posix.h).
#include "platform/held_image_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/io.h"

namespace varnolt::platform {

namespace {

struct Held {
    std::vector<char> memory;
    int spill = -1;  // the unlinked temporary file of what goes beyond memory
    off_t spilled = 0;
};
Held held;

// An unlinked temporary file in $TMPDIR, else /tmp; -1 and errno.
int OpenSpill() {
    const char* const folder = std::getenv("TMPDIR");
    const std::string place = folder != nullptr && *folder != '\0' ? folder : "/tmp";
#if defined(O_TMPFILE) && !defined(VARNOLT_PORTABLE)
    if (const int fd = open(place.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); fd >= 0) {
        return fd;
    }
#endif
    std::string name = place + "/.varnolt.XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        return -1;
    }
    unlink(name.c_str());
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

// Reads `bytes.size()` bytes of `fd` at `at`, through a reading open of the
// same file where `fd` may only be written. False when it cannot.
bool ReadAt(const int fd, std::vector<char>& bytes, const off_t at) {
    int reader = fd;
    if (fcntl(fd, F_GETFL) >= 0 && (static_cast<unsigned>(fcntl(fd, F_GETFL)) & O_ACCMODE) == O_WRONLY) {
        reader = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    }
    std::size_t got = 0;
    while (reader >= 0 && got < bytes.size()) {
        const ssize_t one =
            pread(reader, bytes.data() + got, bytes.size() - got, at + static_cast<off_t>(got));
        if (one <= 0 && !(one < 0 && errno == EINTR)) {
            break;
        }
        got += one > 0 ? static_cast<std::size_t>(one) : 0;
    }
    if (reader >= 0 && reader != fd) {
        close(reader);
    }
    return got == bytes.size();
}

// Writes the held image at fd's offset: the bytes written, and the error.
WriteResult WriteOut(const int fd) {
    WriteResult result = WriteAll(fd, held.memory.data(), held.memory.size());
    std::array<char, 65536> piece{};
    for (off_t at = 0; result.error == 0 && at < held.spilled;) {
        const ssize_t got =
            pread(held.spill, piece.data(),
                  static_cast<std::size_t>(std::min<off_t>(held.spilled - at, piece.size())), at);
        if (got <= 0) {
            result.error = got < 0 ? errno : EIO;
            break;
        }
        const WriteResult one = WriteAll(fd, piece.data(), static_cast<std::size_t>(got));
        result.size += one.size;
        result.error = one.error;
        at += got;
    }
    return result;
}

}  // namespace

void StartHolding() {
    DropHeldImage();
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
    if (held.spill < 0 && (held.spill = OpenSpill()) < 0) {
        return {inMemory, errno};
    }
    const WriteResult spilled = WriteAll(held.spill, data + inMemory, size - inMemory);
    held.spilled += static_cast<off_t>(spilled.size);
    return {inMemory + spilled.size, spilled.error};
}

ErrorCode WriteHeldImage(const int fd) {
    const int flags = fcntl(fd, F_GETFL);
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    struct stat before {};
    if (flags < 0 || offset < 0 || fstat(fd, &before) != 0) {
        return errno;
    }
    // Appending writes go at the end, wherever the offset is.
    const off_t start = (static_cast<unsigned>(flags) & O_APPEND) != 0 ? before.st_size : offset;
    const auto size = static_cast<off_t>(held.memory.size()) + held.spilled;
    std::vector<char> overwritten;
    bool saved = true;
    if (start < before.st_size) {
        try {
            overwritten.resize(static_cast<std::size_t>(std::min(size, before.st_size - start)));
        } catch (const std::bad_alloc&) {
            return ENOMEM;  // nothing is written yet
        }
        saved = ReadAt(fd, overwritten, start);
    }
    const WriteResult written = WriteOut(fd);
    if (written.error == 0) {
        return 0;
    }
    // Put back what the write overwrote, the size unless another writer has
    // grown the file since, and the offset.
    const std::size_t back = saved ? std::min(overwritten.size(), written.size) : 0;
    for (std::size_t done = 0; done < back;) {
        const ssize_t one =
            pwrite(fd, overwritten.data() + done, back - done, start + static_cast<off_t>(done));
        if (one <= 0 && !(one < 0 && errno == EINTR)) {
            break;
        }
        done += one > 0 ? static_cast<std::size_t>(one) : 0;
    }
    const off_t grown = std::max(before.st_size, start + static_cast<off_t>(written.size));
    struct stat after {};
    if (fstat(fd, &after) == 0 && after.st_size == grown && grown > before.st_size &&
        ftruncate(fd, before.st_size) != 0) {
        errno = 0;  // what is left is what the run wrote; nothing more can be done
    }
    lseek(fd, offset, SEEK_SET);
    return written.error;
}

void DropHeldImage() {
    held.memory.clear();
    if (held.spill >= 0) {
        close(held.spill);
        held.spill = -1;
    }
    held.spilled = 0;
}

}  // namespace varnolt::platform
