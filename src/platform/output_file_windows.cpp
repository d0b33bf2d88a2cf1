// output_file.h on Windows.
//
// A temporary output is created hidden and marked for deletion at once (its
// delete disposition is set); the system removes it when its handle closes,
// so a run that is killed leaves nothing. The commit gives it the
// attributes of the file it replaces, clears the mark and renames it over
// the target through its handle, held without sharing to the end. A run
// killed between those two steps leaves it: the next run into the folder
// removes it (stale_temporaries_windows.h).
#include <windows.h>
// After windows.h, whose types it uses:
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/breaks_windows.h"
#include "platform/io.h"
#include "platform/kit_windows.h"
#include "platform/output_file.h"
#include "platform/stale_temporaries_windows.h"
#include "platform/streams.h"
#include "platform/temporary_name.h"

namespace varnolt::platform {

namespace {

bool IsSeparator(const char character) {
    return character == '\\' || character == '/';
}

// Where the last component of a path starts: after the last `\` or `/`, or
// after a drive letter ("C:GAME.ST").
std::size_t NameStart(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    if (separator != std::string::npos) {
        return separator + 1;
    }
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return drive ? 2 : 0;
}

bool IsFolder(const std::wstring& name) {
    const DWORD attributes = GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A name in the device namespace without a folder in it (`\\.\A:`,
// `\\.\PhysicalDrive0`, `\\.\COM1`): a device, never a file to make.
bool IsDeviceName(const std::wstring& wide) {
    return IsPrefixed(wide) && wide.find_first_of(L"\\/", 4) == std::wstring::npos;
}

// Whether the device is a disk or drive: one of that type, or one that
// tells its geometry (Wine gives its disks no type). Asked without access
// rights, which a disk gives to anyone; a drive that will not open even so
// (Wine's Z:, the root of the host) is known by its letter's drive type.
bool IsDisk(const std::wstring& device) {
    HANDLE query = CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    if (query == INVALID_HANDLE_VALUE) {
        const bool letter = device.size() == 6 && device[5] == L':';
        const std::wstring root = letter ? device.substr(4) + L"\\" : L"";
        return letter && GetDriveTypeW(root.c_str()) > DRIVE_NO_ROOT_DIR;
    }
    DISK_GEOMETRY geometry{};
    DWORD got = 0;
    const bool disk = GetFileType(query) == FILE_TYPE_DISK ||
                      DeviceIoControl(query, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                                      sizeof geometry, &got, nullptr) != 0;
    CloseHandle(query);
    return disk;
}

// Whether `text` starts with `prefix`, ASCII letters in either case.
bool StartsWithAnyCase(const std::wstring_view text, const std::wstring_view prefix) {
    const auto lower = [](const wchar_t unit) {
        return unit >= L'A' && unit <= L'Z' ? unit - L'A' + L'a' : unit;
    };
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [&](const wchar_t a, const wchar_t b) { return lower(a) == lower(b); });
}

// The device that a name names: what follows `\\.\` or `\\?\` in a name in
// the device namespace, or in the full path that the system makes of a DOS
// device name (PRN, sub\COM9); "" for the name of a file or a pipe.
std::wstring DeviceIn(const std::wstring& wide) {
    if (IsPrefixed(wide)) {
        return IsDeviceName(wide) ? wide.substr(4) : L"";
    }
    const std::wstring full = FullPath(wide);
    return full.starts_with(L"\\\\.\\") ? full.substr(4) : L"";
}

// The place of a device in DeviceNames, or their number for another.
std::size_t KnownDevice(const std::wstring_view device) {
    const auto* const known =
        std::find_if(DeviceNames.begin(), DeviceNames.end(), [&](const std::wstring_view name) {
            return name.size() == device.size() && StartsWithAnyCase(device, name);
        });
    return static_cast<std::size_t>(known - DeviceNames.begin());
}

// For an output name that opens as nothing: the error that says it names a
// pipe that does not exist, or that it is a DOS device name (PRN, COM9; in
// any folder, and with an extension where this system says so; `\\.\COM9`)
// whose device this system does not have; 0 for a name that may become a
// file, or that names no device at all.
ErrorCode MissingPipeOrDevice(const std::wstring& wide) {
    std::wstring full = FullPath(wide);
    std::replace(full.begin(), full.end(), L'/', L'\\');
    if (StartsWithAnyCase(full, L"\\\\.\\pipe\\") || StartsWithAnyCase(full, L"\\\\?\\pipe\\")) {
        return NoPipeError;
    }
    const std::wstring device = DeviceIn(wide);
    const std::size_t known = KnownDevice(device);
    if (device.empty() || (IsPrefixed(wide) && known == DeviceNames.size())) {
        return 0;
    }
    return static_cast<ErrorCode>(NoDeviceError + static_cast<DWORD>(known));
}

// Whether the name is the console's: CON, CONIN$ or CONOUT$.
bool NamesConsole(const std::wstring& wide) {
    const std::size_t known = KnownDevice(DeviceIn(wide));
    return known < DeviceNames.size() && (DeviceNames[known] == L"CON" || DeviceNames[known] == L"CONIN$" ||
                                          DeviceNames[known] == L"CONOUT$");
}

// Whether another program holds the file open, however it shares it: the
// rename that replaces it would fail (a file is replaced only once no
// handle is open on it). Opened without sharing, which fails while any
// handle is open; the input's own handle is no other program's, and an
// input named as the output is refused as such.
bool HeldByAnother(const std::wstring& name, const FileId& id) {
    HANDLE probe = CreateFileW(name.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_SHARING_VIOLATION && !SameFile(id, inputFile);
    }
    CloseHandle(probe);
    return false;
}

// Why an output that does not open for writing, failing with `error`, is
// refused; 0 for a name that is to become a new file.
ErrorCode RefuseUnopened(const std::wstring& wide, const DWORD error, const bool device) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        if (const ErrorCode missing = MissingPipeOrDevice(wide); missing != 0) {
            return missing;
        }
    }
    if (error == ERROR_INVALID_HANDLE && NamesConsole(wide)) {
        return NoConsoleError;  // what opening the console says in a run without one
    }
    if (error == ERROR_SHARING_VIOLATION && !device) {
        return InUseError;  // held without write sharing
    }
    if (error != ERROR_FILE_NOT_FOUND || device) {
        return static_cast<ErrorCode>(IsFolder(wide) ? DirectoryError : error);
    }
    return 0;
}

// An existing regular file, open for writing, that the output is to replace.
ErrorCode PrepareReplacement(HANDLE handle, const std::wstring& name, OutputFile& output,
                             FoundOutput& found) {
    const FileFacts facts = FactsOf(handle);
    // Refused, not replaced: the rename would get round the protection (and
    // an administrator may open it for writing all the same).
    if ((facts.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        CloseHandle(handle);
        return ERROR_ACCESS_DENIED;
    }
    // Through a symbolic link, the file it leads to is the one replaced. A
    // name that is no link is kept as it is: a folder on the way that is a
    // link or junction is followed by every call alike.
    const DWORD own = GetFileAttributesW(name.c_str());
    if (own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        std::vector<wchar_t> finalPath(32768);
        const DWORD length =
            GetFinalPathNameByHandleW(handle, finalPath.data(), static_cast<DWORD>(finalPath.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length > 0 && length < finalPath.size()) {
            output.target = Utf8(std::wstring_view(finalPath.data(), length));
        }
    }
    CloseHandle(handle);
    if (HeldByAnother(name, facts.id)) {
        return InUseError;
    }
    output.id = facts.id;
    found.exists = true;
    found.regular = true;
    output.attributes |= facts.attributes &
                         (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    HANDLE reader =
        CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (reader == INVALID_HANDLE_VALUE) {
        output.headError = static_cast<ErrorCode>(GetLastError());
        return 0;
    }
    DWORD got = 0;
    if (ReadFile(reader, output.head.data(), static_cast<DWORD>(output.head.size()), &got, nullptr) != 0) {
        output.headSize = got;
    } else {
        output.headError = static_cast<ErrorCode>(GetLastError());
    }
    CloseHandle(reader);
    return 0;
}

// What a rename through a handle is given (FILE_RENAME_INFO): the new
// name in the system's own form (`\??\C:\...`, `\??\UNC\server\...`),
// replacing what is there.
std::vector<std::byte> RenameTo(const std::string& target) {
    std::wstring name = FullPath(SystemName(target));
    if (IsPrefixed(name)) {
        name = L"\\??\\" + name.substr(4);
    } else if (name.starts_with(L"\\\\")) {
        name = L"\\??\\UNC\\" + name.substr(2);
    } else {
        name = L"\\??\\" + name;
    }
    const std::size_t nameBytes = name.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t));
    FILE_RENAME_INFO info{};
    info.ReplaceIfExists = TRUE;
    info.RootDirectory = nullptr;
    info.FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(buffer.data(), &info, offsetof(FILE_RENAME_INFO, FileName));
    std::memcpy(buffer.data() + offsetof(FILE_RENAME_INFO, FileName), name.data(), nameBytes);
    return buffer;
}

}  // namespace

// On Windows, `attributes` holds the attributes that the finished file
// gets: those of the file it replaces (hidden, system, not indexed), and
// the archive bit that every changed file gets.
ErrorCode FindOutput(const char* const name, OutputFile& output, FoundOutput& found) {
    output.target = name;
    output.attributes = FILE_ATTRIBUTE_ARCHIVE;
    if (output.target.empty()) {
        return ERROR_PATH_NOT_FOUND;  // as CreateFileW says; found before the image is converted
    }
    const std::wstring wide = SystemName(name);
    // "GAME.ST\" names a folder: Windows calls it a bad name or path when
    // GAME.ST is a file.
    if (IsSeparator(output.target.back())) {
        const DWORD attributes =
            GetFileAttributesW(SystemName(output.target.substr(0, output.target.size() - 1)).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return ERROR_DIRECTORY;
        }
    }
    const bool device = IsDeviceName(wide);
    if (device && IsDisk(wide)) {
        return DiskError;
    }
    // Opening for writing changes nothing yet; it fails for a folder, a file
    // that may not be written and one that another program holds open
    // without write sharing.
    HANDLE handle =
        CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (const ErrorCode error = RefuseUnopened(wide, GetLastError(), device); error != 0) {
            return error;
        }
    } else if (GetFileType(handle) != FILE_TYPE_DISK) {
        // A device (NUL, CON, COM1, \\.\...) or a pipe cannot be replaced;
        // it is written as it is.
        output.handle = FromHandle(handle);
        found.exists = true;
        output.id = FactsOf(handle).id;
        output.isStandardOutput =
            SameFile(output.id, standardStreams.outputId) || (standardIsConsole[0] && IsConsole(handle));
        return 0;
    } else if (const ErrorCode error = PrepareReplacement(handle, wide, output, found); error != 0) {
        return error;
    }
    // Standard output sent to the very file that the image replaces.
    output.isStandardOutput = found.regular && SameFile(output.id, standardStreams.outputId);
    // The folder as typed; through a link, the folder that it leads to.
    const std::string shown = output.target == name ? output.target : TypedName(output.target);
    const std::size_t start = NameStart(shown);
    output.directory = start == 0 ? ".\\" : shown.substr(0, start);
    return 0;
}

ErrorCode CreateTemporary(OutputFile& output) {
    const std::size_t start = NameStart(output.target);
    const std::string_view base = std::string_view(output.target).substr(start);
    RemoveStaleTemporaries(output.target.substr(0, start));
    for (int attempt = 0; attempt < TemporaryTries; ++attempt) {
        // The temporary file's name, like the target's, goes to the system in
        // the long form when it is too long for the short one.
        const std::string tempName =
            output.target.substr(0, start) + TemporaryName(base, NameUnit::Utf16, OwnedSuffix());
        const std::wstring temp = SystemName(tempName);
        AcquireSRWLockExclusive(&outputLock);
        HANDLE handle = CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_HIDDEN, nullptr);
        DWORD error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (error == 0 && !SetDeleteDisposition(handle, true)) {
            error = GetLastError();
            CloseHandle(handle);
            DeleteFileW(temp.c_str());
        } else if (error == 0) {
            breakTemp = handle;
            output.handle = FromHandle(handle);
            output.temp = tempName;
        }
        ReleaseSRWLockExclusive(&outputLock);
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            return static_cast<ErrorCode>(error);
        }
    }
    return ERROR_FILE_EXISTS;
}

ErrorCode RenameIntoPlace(OutputFile& output) {
    HANDLE handle = ToHandle(output.handle);
    output.handle = NoHandle;
    std::vector<std::byte> rename = RenameTo(output.target);
    AcquireSRWLockExclusive(&outputLock);
    DWORD error = 0;
    bool marked = true;
    FILE_BASIC_INFO basic{};  // times of 0 stay as they are
    basic.FileAttributes = output.attributes;
    // Renamed through its handle, which no other handle may share: until it
    // is closed no other program can take or remove the file.
    if (SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) == 0 ||
        !SetDeleteDisposition(handle, false) ||
        SetFileInformationByHandle(handle, FileRenameInfo, rename.data(),
                                   static_cast<DWORD>(rename.size())) == 0) {
        error = GetLastError();
        marked = SetDeleteDisposition(handle, true);
    }
    // WriteFile has handed every byte to the system; closing writes nothing.
    CloseHandle(handle);
    breakTemp = INVALID_HANDLE_VALUE;
    if (!marked) {
        DeleteFileW(SystemName(output.temp).c_str());
    }
    breakCommitted = error == 0;
    ReleaseSRWLockExclusive(&outputLock);
    output.temp.clear();
    return static_cast<ErrorCode>(error);
}

void RemoveTemporary(OutputFile& output) {
    if (output.handle != NoHandle) {
        AcquireSRWLockExclusive(&outputLock);
        HANDLE handle = ToHandle(output.handle);
        if (breakTemp == handle) {
            breakTemp = INVALID_HANDLE_VALUE;
        }
        // A temporary file goes with its handle: it is marked for deletion.
        CloseHandle(handle);
        ReleaseSRWLockExclusive(&outputLock);
        output.handle = NoHandle;
    }
    output.temp.clear();
}

// No descriptor is inherited by name on Windows: the kind is a Stream.
ErrorCode CloseDirect(OutputFile& output, const bool keep) {
    if (output.handle == NoHandle) {
        return 0;
    }
    const ErrorCode error = CloseSystemHandle(output.handle);
    if (keep) {
        AcquireSRWLockExclusive(&outputLock);
        breakCommitted = error == 0;
        ReleaseSRWLockExclusive(&outputLock);
    }
    return error;
}

}  // namespace varnolt::platform
