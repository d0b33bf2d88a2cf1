// What the Windows files of the platform layer share, for them alone. The
// layer is on Win32 calls alone, no C runtime I/O, so nothing is in text
// mode and no byte is changed on the way; names come in as WTF-8 and go to
// the system as UTF-16.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace varnolt::platform {

// A name that is a folder, where a file is needed. Windows's own code for it
// (ERROR_DIRECTORY_NOT_SUPPORTED, newer than MinGW's headers); ErrorText says
// "Is a directory", as on POSIX.
constexpr DWORD DirectoryError = 336;

// A disk or drive itself (`\\.\A:`, `\\.\PhysicalDrive0`) given as the
// output: refused, since only image files are written. A code of the
// program's own (bit 29: defined by an application).
constexpr DWORD DiskError = 0x20000001;

// A named pipe (`\\.\pipe\NAME`) given as the output that does not exist.
constexpr DWORD NoPipeError = 0x20000002;

// An existing output that another program holds open without delete
// sharing, which the rename over it needs.
constexpr DWORD InUseError = 0x20000003;

// The console (CON, CONOUT$) given as the output of a run that has none.
constexpr DWORD NoConsoleError = 0x20000004;

// The DOS device names, which name a device in every folder, as messages
// name them.
inline constexpr auto DeviceNames = std::to_array<std::wstring_view>({
    L"CON",       L"PRN",       L"AUX",       L"NUL",  L"CONIN$", L"CONOUT$",   L"COM0",      L"COM1",
    L"COM2",      L"COM3",      L"COM4",      L"COM5", L"COM6",   L"COM7",      L"COM8",      L"COM9",
    L"COM\u00B9", L"COM\u00B2", L"COM\u00B3", L"LPT0", L"LPT1",   L"LPT2",      L"LPT3",      L"LPT4",
    L"LPT5",      L"LPT6",      L"LPT7",      L"LPT8", L"LPT9",   L"LPT\u00B9", L"LPT\u00B2", L"LPT\u00B3",
});
// A DOS device name given as the output whose device this system does not
// have: NoDeviceError plus the device's place in DeviceNames (their number
// for a device name not among them).
constexpr DWORD NoDeviceError = 0x20000100;

// Reads and writes go to the system in pieces of at most this many bytes
// (their sizes are 32-bit).
constexpr std::size_t LargestTransfer = std::size_t{1} << 30;

// Standard output and standard error as StartProcess found them.
extern std::array<HANDLE, 2> standardHandles;
extern std::array<bool, 2> standardIsConsole;

// The input's file once OpenInput has opened it: the one open handle on an
// output that is the run's own.
extern FileId inputFile;

static_assert(sizeof(HANDLE) <= sizeof(Handle), "a HANDLE is kept in a Handle");

inline HANDLE ToHandle(const Handle handle) {
    // A HANDLE is a pointer; the header keeps it as an integer.
    return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

inline Handle FromHandle(HANDLE handle) {
    return reinterpret_cast<Handle>(handle);
}

// WTF-8 (wtf8.h) to and from the system's UTF-16.
std::wstring Wide(std::string_view text);
std::string Utf8(std::wstring_view text);

// True for a name in the device namespace, `\\.\` or `\\?\`.
bool IsPrefixed(std::wstring_view name);

// The full path that the system makes of a name (GetFullPathNameW: `\\.\PRN`
// for a DOS device name), or "" when it makes none.
std::wstring FullPath(const std::wstring& name);

// A name as the system is given it: as typed, or, when its full path is too
// long for MAX_PATH, the full path in the `\\?\` form.
std::wstring SystemName(std::string_view name);

// A path of the system (GetFinalPathNameByHandleW) as a user would type it.
std::string TypedName(const std::string& path);

struct FileFacts {
    FileId id;
    DWORD attributes = 0;
    bool known = false;
};

// The file ID and attributes of an open file; nothing is known for a device
// or a pipe, which name no file.
FileFacts FactsOf(HANDLE handle);

bool IsConsole(HANDLE handle);

// Marks an open file for deletion as its last handle closes, or clears the
// mark; false, with the system's error, when that fails.
bool SetDeleteDisposition(HANDLE handle, bool remove);

}  // namespace varnolt::platform
