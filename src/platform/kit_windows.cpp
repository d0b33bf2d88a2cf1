// What the Windows files of the platform layer share (see kit_windows.h).
#include "platform/kit_windows.h"

#include "platform/wtf8.h"

namespace varnolt::platform {

std::array<HANDLE, 2> standardHandles = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
std::array<bool, 2> standardIsConsole = {false, false};
FileId inputFile;

std::wstring Wide(const std::string_view text) {
    const std::u16string wide = Utf16FromWtf8(text);
    return {wide.begin(), wide.end()};
}

std::string Utf8(const std::wstring_view text) {
    return Wtf8FromUtf16(std::u16string(text.begin(), text.end()));
}

namespace {

// The longest full path, its terminating NUL included, that every call of
// the system takes as it is; a longer one needs the `\\?\` form.
constexpr DWORD LongestPlainPath = MAX_PATH;

}  // namespace

bool IsPrefixed(const std::wstring_view name) {
    return name.size() >= 4 && (name[0] == L'\\' || name[0] == L'/') &&
           (name[1] == L'\\' || name[1] == L'/') && (name[2] == L'?' || name[2] == L'.') &&
           (name[3] == L'\\' || name[3] == L'/');
}

std::wstring FullPath(const std::wstring& name) {
    const DWORD needed = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    std::wstring full(needed, L'\0');
    const DWORD length = needed == 0 ? 0 : GetFullPathNameW(name.c_str(), needed, full.data(), nullptr);
    full.resize(length < needed ? length : 0);
    return full;
}

// A name as the system is given it: as typed, unless its full path is too
// long for the old limit (MAX_PATH), which a system without long paths
// turned on still holds a program to; then its full path in the `\\?\`
// form, which has no such limit. A name already in the device namespace
// (`\\.\`, `\\?\`) stays as it is.
std::wstring SystemName(const std::string_view name) {
    std::wstring wide = Wide(name);
    if (wide.empty() || IsPrefixed(wide)) {
        return wide;
    }
    const std::wstring full = FullPath(wide);
    if (full.size() < LongestPlainPath) {  // within the limit with its NUL, or no full path
        return wide;
    }
    if (full.starts_with(L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
    }
    return L"\\\\?\\" + full;
}

// A path of the system (GetFinalPathNameByHandleW) as a user would type
// it: without the `\\?\` that such paths begin with.
std::string TypedName(const std::string& path) {
    if (path.starts_with(R"(\\?\UNC\)")) {
        return "\\\\" + path.substr(8);
    }
    if (path.starts_with(R"(\\?\)")) {
        return path.substr(4);
    }
    return path;
}

// The file ID and attributes of an open file; nothing is known for a device
// or a pipe, which name no file.
FileFacts FactsOf(HANDLE handle) {
    FileFacts facts;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == 0) {
        return facts;
    }
    facts.known = true;
    facts.attributes = info.dwFileAttributes;
    if (info.nFileIndexHigh != 0 || info.nFileIndexLow != 0) {
        facts.id.known = true;
        facts.id.volume = info.dwVolumeSerialNumber;
        facts.id.fileHigh = info.nFileIndexHigh;
        facts.id.fileLow = info.nFileIndexLow;
    }
    return facts;
}

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

bool SetDeleteDisposition(HANDLE handle, const bool remove) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace varnolt::platform
