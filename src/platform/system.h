// What every part of the platform layer speaks in: the system's error
// numbers, its handles and the identity of a file. Nothing here is a type of
// either system; names are UTF-8 (WTF-8 on Windows) on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnolt::platform {

// The system's own number for an error (errno on POSIX, a Win32 error code
// on Windows), 0 for success.
using ErrorCode = int;

// The system's reason for an error, as a message shows it after the name;
// the same words on both systems where they share the error.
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

// Whether a line left open at the end of a run is ended on a terminal: a
// Unix shell prints its prompt where the cursor is, a Windows prompt starts
// a line of its own.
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

struct WriteResult {
    std::size_t size = 0;  // bytes of the source written
    ErrorCode error = 0;   // 0, or the error of the write that failed
};

struct ReadResult {
    std::size_t size = 0;  // bytes placed at the start of the destination
    ErrorCode error = 0;   // 0, or the error of a failed read
};

}  // namespace varnolt::platform
