// stale_temporaries_windows.h.
#include "platform/stale_temporaries_windows.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/kit_windows.h"
#include "platform/temporary_name.h"

namespace varnolt::platform {

namespace {

constexpr std::size_t RandomLetters = 6;
constexpr std::size_t ProcessDigits = 8;
constexpr std::size_t TimeDigits = 16;
constexpr std::size_t SuffixLength = RandomLetters + 1 + ProcessDigits + 1 + TimeDigits;
// `.NAME.` and the suffix stay within the 255 units of a name.
static_assert(1 + 200 + 1 + SuffixLength <= 255);

// The run's process, as a temporary file's name tells it.
struct Owner {
    DWORD process = 0;
    std::uint64_t created = 0;  // its creation time, a FILETIME
};

std::uint64_t Ticks(const FILETIME& time) {
    return (std::uint64_t{time.dwHighDateTime} << 32U) | time.dwLowDateTime;
}

std::string Hex(const std::uint64_t value, const std::size_t digits) {
    static constexpr std::string_view Digits = "0123456789abcdef";
    std::string text(digits, '0');
    for (std::size_t at = 0; at < digits; ++at) {
        text[digits - 1 - at] = Digits[(value >> (4 * at)) & 0xFU];
    }
    return text;
}

// The value of `digits` lowercase hexadecimal digits, or nothing.
std::optional<std::uint64_t> ParseHex(const std::wstring_view digits) {
    std::uint64_t value = 0;
    for (const wchar_t digit : digits) {
        if (digit >= L'0' && digit <= L'9') {
            value = (value << 4U) | static_cast<std::uint64_t>(digit - L'0');
        } else if (digit >= L'a' && digit <= L'f') {
            value = (value << 4U) | static_cast<std::uint64_t>(digit - L'a' + 10);
        } else {
            return std::nullopt;
        }
    }
    return value;
}

bool IsLetterOrDigit(const wchar_t unit) {
    return (unit >= L'A' && unit <= L'Z') || (unit >= L'a' && unit <= L'z') || (unit >= L'0' && unit <= L'9');
}

// Whose temporary file a name is: `.NAME.` and a suffix of OwnedSuffix's
// form; nothing for any other name.
std::optional<Owner> OwnerOf(const std::wstring_view name) {
    if (name.size() < 3 + SuffixLength || name.front() != L'.' ||
        name[name.size() - SuffixLength - 1] != L'.') {
        return std::nullopt;
    }
    const std::wstring_view suffix = name.substr(name.size() - SuffixLength);
    for (std::size_t at = 0; at < RandomLetters; ++at) {
        if (!IsLetterOrDigit(suffix[at])) {
            return std::nullopt;
        }
    }
    const std::size_t timeAt = RandomLetters + 1 + ProcessDigits + 1;
    if (suffix[RandomLetters] != L'-' || suffix[timeAt - 1] != L'-') {
        return std::nullopt;
    }
    const auto process = ParseHex(suffix.substr(RandomLetters + 1, ProcessDigits));
    const auto created = ParseHex(suffix.substr(timeAt, TimeDigits));
    if (!process || !created) {
        return std::nullopt;
    }
    return Owner{static_cast<DWORD>(*process), *created};
}

// Whether the owner's run is over: no process has its ID, the one that has
// it was created at another time (the ID was given again), or it has
// ended. A process that cannot be asked is taken to be running.
bool Ended(const Owner& owner) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, owner.process);
    if (process == nullptr) {
        return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    }
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    const bool ended = GetProcessTimes(process, &created, &exited, &kernel, &user) != 0 &&
                       (Ticks(created) != owner.created || WaitForSingleObject(process, 0) == WAIT_OBJECT_0);
    CloseHandle(process);
    return ended;
}

// Removes the file if it is what a temporary file is (a file with no
// attribute but those a temporary file gets, and no other name) and no one
// holds it open: opened without sharing, it does not open while anyone
// has it, its own run included. A link is never followed.
void RemoveUnheld(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    constexpr DWORD Given = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_NORMAL;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(file, &info) != 0 && (info.dwFileAttributes & ~Given) == 0 &&
        info.nNumberOfLinks == 1) {
        SetDeleteDisposition(file, true);
    }
    CloseHandle(file);
}

}  // namespace

std::string OwnedSuffix() {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    const DWORD process = GetCurrentProcessId();
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const std::string random =
        TemporarySuffix(MixedBytes(static_cast<std::uint64_t>(counter.QuadPart), process));
    static_assert(RandomLetters == 6, "TemporarySuffix makes six");
    return random + "-" + Hex(process, ProcessDigits) + "-" + Hex(Ticks(created), TimeDigits);
}

void RemoveStaleTemporaries(const std::string& folder) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW(SystemName(folder + ".*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
            continue;
        }
        if (const auto owner = OwnerOf(found.cFileName); owner && Ended(*owner)) {
            RemoveUnheld(SystemName(folder + Utf8(found.cFileName)));
        }
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
}

}  // namespace varnolt::platform
