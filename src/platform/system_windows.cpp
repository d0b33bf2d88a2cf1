// system.h on Windows, and the arguments' UTF-16 in WTF-8.
#include <array>

#include "platform/kit_windows.h"
#include "platform/streams.h"
#include "platform/system.h"

namespace varnolt::platform {

// Three sources are tried in turn: the codes from NoDeviceError up, which carry an index into
// DeviceNames, then the table, then Windows's own message for the code. A code that none of them
// knows comes back as its number, so the text is never empty.
std::string ErrorText(const ErrorCode error) {
    // The errors that POSIX has too, in its words; the rest in Windows's.
    struct KnownError {
        DWORD code;
        const char* text;
    };
    // Several codes may share one text, but the search takes the first entry with a matching code,
    // so a second entry for the same code would never be found.
    static constexpr auto Known = std::to_array<KnownError>({
        {ERROR_FILE_NOT_FOUND, "No such file or directory"},
        {ERROR_PATH_NOT_FOUND, "No such file or directory"},
        {ERROR_INVALID_DRIVE, "No such file or directory"},
        {ERROR_BAD_NETPATH, "No such file or directory"},
        {ERROR_BAD_NET_NAME, "No such file or directory"},
        {ERROR_ACCESS_DENIED, "Permission denied"},
        {ERROR_WRITE_PROTECT, "Read-only file system"},
        {ERROR_DISK_FULL, "No space left on device"},
        {ERROR_HANDLE_DISK_FULL, "No space left on device"},
        {DirectoryError, "Is a directory"},
        {DiskError, "is a disk drive, not a file; not written"},
        {NoPipeError, "names a pipe that does not exist; not written"},
        {InUseError, "is in use by another program; not replaced"},
        {NoConsoleError, "names the console, which this run does not have; not written"},
        {ERROR_DIRECTORY, "Not a directory"},
        {ERROR_FILE_EXISTS, "File exists"},
        {ERROR_ALREADY_EXISTS, "File exists"},
        {ERROR_BROKEN_PIPE, "Broken pipe"},
        {ERROR_NO_DATA, "Broken pipe"},
        {ERROR_PIPE_NOT_CONNECTED, "Broken pipe"},
        {ERROR_INVALID_HANDLE, "Bad file descriptor"},
        {ERROR_NOT_ENOUGH_MEMORY, "Cannot allocate memory"},
        {ERROR_OUTOFMEMORY, "Cannot allocate memory"},
        {ERROR_TOO_MANY_OPEN_FILES, "Too many open files"},
        {ERROR_FILENAME_EXCED_RANGE, "File name too long"},
        {ERROR_CRC, "Input/output error"},
        {ERROR_SECTOR_NOT_FOUND, "Input/output error"},
        {ERROR_READ_FAULT, "Input/output error"},
        {ERROR_WRITE_FAULT, "Input/output error"},
        {ERROR_GEN_FAILURE, "Input/output error"},
        {ERROR_IO_DEVICE, "Input/output error"},
    });
    const auto code = static_cast<DWORD>(error);
    // The lower bound is tested first, so the unsigned subtraction below cannot wrap.
    // NoDeviceError + 2, for example, names DeviceNames[2].
    if (code >= NoDeviceError && code < NoDeviceError + DeviceNames.size()) {
        return "names the device " + Utf8(DeviceNames[code - NoDeviceError]) +
               ", which this system does not have; not written";
    }
    // The one code just past the indexed ones stands for a device whose name is not in
    // DeviceNames.
    if (code == NoDeviceError + DeviceNames.size()) {
        return "names a device that this system does not have; not written";
    }
    for (const KnownError& known : Known) {
        if (known.code == code) {
            return known.text;
        }
    }
    std::array<wchar_t, 512> text{};
    // No arguments are passed for inserts such as %1, so they must be ignored. The width mask
    // turns line breaks inside the message into spaces. A message that does not fit the buffer
    // makes the call return 0, as an unknown code does.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr,
        code, 0, text.data(), static_cast<DWORD>(text.size()), nullptr);
    std::string message = Utf8(std::wstring_view(text.data(), length));
    // One line, without the closing period, like the POSIX texts.
    while (!message.empty() && (message.back() == ' ' || message.back() == '\r' || message.back() == '\n' ||
                                message.back() == '.')) {
        // A message ending in a period and a space loses the space, then the period. One made of
        // nothing but these characters ends up empty and is reported by number.
        message.pop_back();
    }
    return message.empty() ? "Unknown error " + std::to_string(code) : message;
}

std::string Utf8FromWide(const wchar_t* const text) {
    return Utf8(text);
}

}  // namespace varnolt::platform
