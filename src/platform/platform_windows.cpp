// The platform layer on Windows (see platform.h), on Win32 calls alone: no
// C runtime I/O, so nothing is in text mode and no byte is changed on the
// way. Names come in as UTF-8 and go to the system as UTF-16.
//
// What differs from POSIX, and why:
// - A temporary output is created hidden and marked for deletion at once
//   (its delete disposition is set); the system removes it when its handle
//   closes, so even a run that is killed leaves nothing. The commit gives
//   it the attributes of the file it replaces, clears the mark, closes it
//   and moves it over the target (MoveFileExW, which replaces).
// - There are no signals. The console's control events come on a thread of
//   their own; the handler first waits for a creation or commit of the
//   temporary file under way (`outputLock`), then stops the main thread, so
//   that it sees the run as a signal handler sees it on POSIX. The text it
//   writes out gets a tenth of a second (WriteStandardAtOnce), since no
//   write to a console or pipe can be tried without waiting.
// - Ctrl-C and Ctrl-Break end the run with status 255; the console's close,
//   logoff and shutdown events with STATUS_CONTROL_C_EXIT (0xC000013A), the
//   status Windows gives any console program ended by such an event.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_common.h"

namespace varnolt::platform {

namespace {

// A name that is a folder, where a file is needed. Windows's own code for it
// (ERROR_DIRECTORY_NOT_SUPPORTED, newer than MinGW's headers); ErrorText says
// "Is a directory", as on POSIX.
constexpr DWORD DirectoryError = 336;

// A disk or drive itself (`\\.\A:`, `\\.\PhysicalDrive0`) given as the
// output: refused, since only image files are written. A code of the
// program's own (bit 29: defined by an application).
constexpr DWORD DiskError = 0x20000001;

// Reads and writes go to the system in pieces of at most this many bytes
// (their sizes are 32-bit).
constexpr std::size_t LargestTransfer = std::size_t{1} << 30;

std::array<HANDLE, 2> standardHandles = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
std::array<bool, 2> standardIsConsole = {false, false};

// The main thread, which the break handler stops.
HANDLE mainThread = nullptr;

// Held while the temporary file is created, committed or discarded, and by
// the break handler, which never lets go of it: a break waits for those
// steps to finish, and none starts after a break.
SRWLOCK outputLock = SRWLOCK_INIT;
// The temporary file's handle while it exists, else INVALID_HANDLE_VALUE;
// closing it removes the file. Under outputLock.
HANDLE breakTemp = INVALID_HANDLE_VALUE;
// Set once the output is in place; a break then ends the run with
// breakStatus. Under outputLock.
bool breakCommitted = false;
int breakStatus = 0;

static_assert(sizeof(HANDLE) <= sizeof(Handle), "a HANDLE is kept in a Handle");

HANDLE ToHandle(const Handle handle) {
    // A HANDLE is a pointer; the header keeps it as an integer.
    return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

Handle FromHandle(HANDLE handle) {
    return reinterpret_cast<Handle>(handle);
}

// Names are WTF-8: UTF-8 that also carries the unpaired surrogates that
// Windows allows in a name, each as the three bytes UTF-8 would give a code
// point of its value. Every UTF-16 text goes to WTF-8 and back unchanged.

// The code point of the sequence at text[at], which `at` then passes; a
// byte that starts no sequence is U+FFFD on its own.
std::uint32_t NextCodePoint(const std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    ++at;
    if (lead < 0x80) {
        return lead;
    }
    const std::size_t extra = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : 0;
    if (extra == 0 || lead >= 0xF5 || text.size() - at < extra) {
        return 0xFFFD;
    }
    std::uint32_t code = lead & (0x3FU >> extra);
    for (std::size_t i = 0; i < extra; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            return 0xFFFD;
        }
        code = (code << 6) | (next & 0x3FU);
    }
    constexpr std::array<std::uint32_t, 4> Smallest = {0, 0x80, 0x800, 0x10000};
    if (code < Smallest[extra] || code > 0x10FFFF) {
        return 0xFFFD;
    }
    at += extra;
    return code;
}

// Appends a code point as UTF-16 at `out`, which has room for two units;
// returns the units written.
std::size_t PutUtf16(const std::uint32_t code, wchar_t* const out) {
    if (code < 0x10000) {
        out[0] = static_cast<wchar_t>(code);
        return 1;
    }
    out[0] = static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
    out[1] = static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    return 2;
}

std::wstring Wide(const std::string_view text) {
    std::wstring wide(text.size(), L'\0');  // never more units than bytes
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size();) {
        units += PutUtf16(NextCodePoint(text, at), wide.data() + units);
    }
    wide.resize(units);
    return wide;
}

std::string Utf8(const std::wstring_view text) {
    std::string utf8;
    utf8.reserve(text.size() * 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t code = text[i];
        if (IS_HIGH_SURROGATE(text[i]) && i + 1 < text.size() && IS_LOW_SURROGATE(text[i + 1])) {
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        }
        if (code < 0x80) {
            utf8 += static_cast<char>(code);
            continue;
        }
        const std::size_t extra = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
        constexpr std::array<unsigned, 4> Lead = {0, 0xC0, 0xE0, 0xF0};
        utf8 += static_cast<char>(Lead[extra] | (code >> (6 * extra)));
        for (std::size_t shift = extra; shift-- > 0;) {
            utf8 += static_cast<char>(0x80 | ((code >> (6 * shift)) & 0x3F));
        }
    }
    return utf8;
}

// The longest full path, its terminating NUL included, that every call of
// the system takes as it is; a longer one needs the `\\?\` form.
constexpr DWORD LongestPlainPath = MAX_PATH;

bool IsPrefixed(const std::wstring_view name) {
    return name.size() >= 4 && (name[0] == L'\\' || name[0] == L'/') &&
           (name[1] == L'\\' || name[1] == L'/') && (name[2] == L'?' || name[2] == L'.') &&
           (name[3] == L'\\' || name[3] == L'/');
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
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed <= LongestPlainPath) {
        return wide;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return wide;
    }
    full.resize(length);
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

struct FileFacts {
    FileId id;
    DWORD attributes = 0;
    bool known = false;
};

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

// Whether two handles are one open pipe or file, as after `2>&1`: the same
// object (CompareObjectHandles, which Windows before 10 lacks, so it is
// looked up), or a file of the same ID. The ID is asked for as FileIdInfo
// too, which Wine gives for the handles it makes of a Linux shell's
// redirections, where GetFileInformationByHandle fails.
bool SameStream(HANDLE a, HANDLE b) {
    using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
    for (const wchar_t* const name : {L"kernelbase.dll", L"kernel32.dll"}) {
        HMODULE module = GetModuleHandleW(name);
        FARPROC found = module != nullptr ? GetProcAddress(module, "CompareObjectHandles") : nullptr;
        if (found != nullptr) {
            if (reinterpret_cast<Compare>(reinterpret_cast<void*>(found))(a, b) != 0) {
                return true;
            }
            break;
        }
    }
    if (SameFile(FactsOf(a).id, FactsOf(b).id)) {
        return true;
    }
    if (GetFileType(a) != FILE_TYPE_DISK || GetFileType(b) != FILE_TYPE_DISK) {
        return false;
    }
    FILE_ID_INFO first{};
    FILE_ID_INFO second{};
    constexpr FILE_ID_128 None{};
    return GetFileInformationByHandleEx(a, FileIdInfo, &first, sizeof first) != 0 &&
           GetFileInformationByHandleEx(b, FileIdInfo, &second, sizeof second) != 0 &&
           std::memcmp(&first.FileId, &None, sizeof None) != 0 &&
           first.VolumeSerialNumber == second.VolumeSerialNumber &&
           std::memcmp(&first.FileId, &second.FileId, sizeof first.FileId) == 0;
}

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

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

WriteResult WriteBytes(HANDLE handle, const char* const data, const std::size_t size) {
    WriteResult result;
    while (result.size < size) {
        const auto piece = static_cast<DWORD>(std::min(size - result.size, LargestTransfer));
        DWORD written = 0;
        if (WriteFile(handle, data + result.size, piece, &written, nullptr) == 0) {
            result.error = static_cast<ErrorCode>(GetLastError());
            break;
        }
        if (written == 0) {
            result.error = ERROR_WRITE_FAULT;
            break;
        }
        result.size += written;
    }
    return result;
}

// Console text on a real console: converted to UTF-16 so that every name
// shows as it is, whatever the console's code page, an unpaired surrogate
// as the console shows one. Converts piece by piece on the stack (the
// break handler calls this too).
WriteResult WriteConsoleText(HANDLE handle, const char* const data, const std::size_t size) {
    constexpr std::size_t Piece = 2048;
    std::array<wchar_t, Piece> wide{};
    const std::string_view text(data, size);
    WriteResult result;
    while (result.size < size) {
        std::size_t at = result.size;
        std::size_t count = 0;
        while (at < size && count + 2 <= Piece) {
            count += PutUtf16(NextCodePoint(text, at), wide.data() + count);
        }
        for (std::size_t done = 0; done < count;) {
            DWORD written = 0;
            if (WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(count - done), &written,
                              nullptr) == 0) {
                result.error = static_cast<ErrorCode>(GetLastError());
                return result;
            }
            done += written;
        }
        result.size = at;
    }
    return result;
}

// Console text into a file or pipe: UTF-8, with each unpaired surrogate of
// a name (three bytes ED A0..BF xx) as U+FFFD (three bytes EF BF BD), which
// UTF-8 can carry. Piece by piece on the stack, as above.
WriteResult WriteRedirectedText(HANDLE handle, const char* const data, const std::size_t size) {
    std::array<char, 2048> piece{};
    WriteResult result;
    while (result.size < size) {
        std::size_t length = std::min(size - result.size, piece.size());
        if (result.size + length < size) {
            // Back up to the start of a sequence that the piece would cut.
            std::size_t end = length;
            while (end > 0 && (static_cast<unsigned char>(data[result.size + end]) & 0xC0) == 0x80) {
                --end;
            }
            length = end > 0 ? end : length;
        }
        std::memcpy(piece.data(), data + result.size, length);
        for (std::size_t i = 0; i + 2 < length; ++i) {
            if (static_cast<unsigned char>(piece[i]) == 0xED &&
                (static_cast<unsigned char>(piece[i + 1]) & 0xE0) == 0xA0) {
                piece[i] = '\xEF';
                piece[i + 1] = '\xBF';
                piece[i + 2] = '\xBD';
                i += 2;
            }
        }
        const WriteResult written = WriteBytes(handle, piece.data(), length);
        result.size += written.size;
        if (written.error != 0) {
            result.error = written.error;
            return result;
        }
    }
    return result;
}

BOOL WINAPI OnConsoleEvent(const DWORD event) {
    AcquireSRWLockExclusive(&outputLock);
    if (mainThread != nullptr) {
        SuspendThread(mainThread);
    }
    if (breakTemp != INVALID_HANDLE_VALUE) {
        CloseHandle(breakTemp);
    }
    WriteOutBreakText();
    const bool keyboard = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    UINT status = keyboard ? 255 : static_cast<UINT>(STATUS_CONTROL_C_EXIT);
    if (breakCommitted) {
        status = static_cast<UINT>(breakStatus);
    }
    // TerminateProcess, not ExitProcess: the stopped main thread may hold
    // locks of the C runtime that an orderly exit would wait for.
    TerminateProcess(GetCurrentProcess(), status);
    return TRUE;
}

// Six letters and digits, different in every call and every process.
std::wstring RandomSuffix() {
    static std::uint64_t calls = 0;
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    std::uint64_t state = static_cast<std::uint64_t>(counter.QuadPart) ^
                          (std::uint64_t{GetCurrentProcessId()} << 32) ^ (++calls * 0x9E3779B97F4A7C15U);
    // splitmix64's finaliser spreads every input bit over the result.
    state = (state ^ (state >> 30)) * 0xBF58476D1CE4E5B9U;
    state = (state ^ (state >> 27)) * 0x94D049BB133111EBU;
    state ^= state >> 31;
    constexpr std::wstring_view Letters = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::wstring suffix;
    for (int i = 0; i < 6; ++i) {
        suffix += Letters[state % Letters.size()];
        state /= Letters.size();
    }
    return suffix;
}

bool SetDeleteDisposition(HANDLE handle, const bool remove) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace

const ErrorCode MissingStreamError = ERROR_INVALID_HANDLE;

std::string ErrorText(const ErrorCode error) {
    // The errors that POSIX has too, in its words; the rest in Windows's.
    struct KnownError {
        DWORD code;
        const char* text;
    };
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
    for (const KnownError& known : Known) {
        if (known.code == code) {
            return known.text;
        }
    }
    std::array<wchar_t, 512> text{};
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr,
        code, 0, text.data(), static_cast<DWORD>(text.size()), nullptr);
    std::string message = Utf8(std::wstring_view(text.data(), length));
    // One line, without the closing period, like the POSIX texts.
    while (!message.empty() && (message.back() == ' ' || message.back() == '\r' || message.back() == '\n' ||
                                message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "Unknown error " + std::to_string(code) : message;
}

std::string Utf8FromWide(const wchar_t* const text) {
    return Utf8(text);
}

void StartProcess() {
    // A drive that is not ready fails the call at once instead of asking
    // the user to retry.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // A process started without standard handles (detached, a service, a
    // program without a console) gets NULL or INVALID_HANDLE_VALUE: that is
    // no fault of the run, and WriteStandard drops the text that would go
    // there. Standard input is never read.
    standardHandles = {GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)};
    standardIsConsole = {IsConsole(standardHandles[0]), IsConsole(standardHandles[1])};
    // A missing standard output is no fault here, so outputMissing stays false.
    StandardStreams& streams = standardStreams;
    streams.outputIsCharacterDevice = GetFileType(standardHandles[0]) == FILE_TYPE_CHAR;
    streams.errorIsCharacterDevice = GetFileType(standardHandles[1]) == FILE_TYPE_CHAR;
    streams.outputId = FactsOf(standardHandles[0]).id;
    streams.shareFile =
        (standardIsConsole[0] && standardIsConsole[1]) || SameStream(standardHandles[0], standardHandles[1]);
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
}

// Windows has no names for the inherited handles; an output that is
// standard output is found once it is opened (PrepareOutput).
bool NamesStandardOutput([[maybe_unused]] const char* const name) {
    return false;
}

WriteResult WriteStandard(const Stream stream, const char* const data, const std::size_t size) {
    const std::size_t which = stream == Stream::Output ? 0 : 1;
    HANDLE handle = standardHandles[which];
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return {size, 0};  // started without it: the text goes nowhere, as from a closed console
    }
    if (standardIsConsole[which]) {
        return WriteConsoleText(handle, data, size);
    }
    return WriteRedirectedText(handle, data, size);
}

namespace {

// How long the break handler lets its write-out of console text take: a
// console or a pipe that nobody reads may take nothing for ever, and
// Windows cannot ask one whether a write would wait.
constexpr DWORD BreakWriteWait = 100;  // milliseconds

// The write-out that the break handler hands to a thread of its own. Only
// the handler uses it, once: a second event waits for ever on outputLock.
struct BreakWrite {
    Stream stream = Stream::Output;
    const char* data = nullptr;
    std::size_t size = 0;
    WriteResult result;
};
BreakWrite breakWrite;

DWORD WINAPI WriteBreakText(void* const job) {
    BreakWrite& write = *static_cast<BreakWrite*>(job);
    write.result = WriteStandard(write.stream, write.data, write.size);
    return 0;
}

}  // namespace

// The write runs on a thread of its own, which gets BreakWriteWait to
// finish; after that it is given up (the result says ERROR_TIMEOUT, however
// much went out) and the thread left to the TerminateProcess that follows.
WriteResult WriteStandardAtOnce(const Stream stream, const char* const data, const std::size_t size) {
    breakWrite = BreakWrite{.stream = stream, .data = data, .size = size, .result = {}};
    HANDLE thread = CreateThread(nullptr, 0, WriteBreakText, &breakWrite, 0, nullptr);
    if (thread == nullptr) {
        return {0, static_cast<ErrorCode>(GetLastError())};
    }
    const bool done = WaitForSingleObject(thread, BreakWriteWait) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return done ? breakWrite.result : WriteResult{0, ERROR_TIMEOUT};
}

void SetStatusAfterCommit(const int status) {
    AcquireSRWLockExclusive(&outputLock);
    breakStatus = status;
    ReleaseSRWLockExclusive(&outputLock);
}

ErrorCode InstallBreakHandlers() {
    // A process started with Ctrl-C ignored (a new process group) is not
    // sent CTRL_C_EVENT at all, so that stays as it was.
    if (SetConsoleCtrlHandler(OnConsoleEvent, TRUE) == 0) {
        return static_cast<ErrorCode>(GetLastError());
    }
    return 0;
}

ErrorCode OpenInput(const char* const name, InputFile& input) {
    input = InputFile{};
    // Backup semantics let a folder open too, so that it is told as one.
    HANDLE handle = CreateFileW(
        SystemName(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return static_cast<ErrorCode>(GetLastError());
    }
    const FileFacts facts = FactsOf(handle);
    if (facts.known && (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        return DirectoryError;
    }
    input.handle = FromHandle(handle);
    input.id = facts.id;
    input.seekable = GetFileType(handle) == FILE_TYPE_DISK;
    return 0;
}

ErrorCode GiveBackInput(const InputFile& input, const std::size_t size) {
    LARGE_INTEGER back{};
    back.QuadPart = -static_cast<LONGLONG>(size);
    if (size == 0 || SetFilePointerEx(ToHandle(input.handle), back, nullptr, FILE_CURRENT) != 0) {
        return 0;
    }
    return static_cast<ErrorCode>(GetLastError());
}

void CloseInput(InputFile& input) {
    if (input.handle != NoHandle) {
        CloseHandle(ToHandle(input.handle));
        input.handle = NoHandle;
    }
}

ReadResult ReadAtLeast(const Handle handle, const std::span<std::uint8_t> destination,
                       const std::size_t minimum) {
    ReadResult result;
    while (result.size < minimum) {
        const auto piece = static_cast<DWORD>(std::min(destination.size() - result.size, LargestTransfer));
        DWORD got = 0;
        if (ReadFile(ToHandle(handle), destination.data() + result.size, piece, &got, nullptr) == 0) {
            const DWORD error = GetLastError();
            // The writer of a pipe has closed it, or the server of a named
            // pipe has disconnected: the input ends there.
            if (error != ERROR_BROKEN_PIPE && error != ERROR_PIPE_NOT_CONNECTED &&
                error != ERROR_HANDLE_EOF) {
                result.error = static_cast<ErrorCode>(error);
            }
            break;
        }
        if (got == 0) {
            break;
        }
        result.size += got;
    }
    return result;
}

bool InputReady(const Handle handle) {
    DWORD available = 0;
    if (PeekNamedPipe(ToHandle(handle), nullptr, 0, nullptr, &available, nullptr) != 0) {
        return available > 0;
    }
    // A pipe whose writer has gone: the read finds the end at once. A file
    // never waits; a console, which cannot be peeked at, may.
    const DWORD error = GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ||
           GetFileType(ToHandle(handle)) == FILE_TYPE_DISK;
}

WriteResult WriteAll(const Handle handle, const std::span<const std::uint8_t> source) {
    return WriteBytes(ToHandle(handle), reinterpret_cast<const char*>(source.data()), source.size());
}

namespace {

bool IsFolder(const std::wstring& name) {
    const DWORD attributes = GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A name in the device namespace without a folder in it (`\\.\A:`,
// `\\.\PhysicalDrive0`, `\\.\COM1`): a device, never a file to make.
bool IsDeviceName(const std::wstring& wide) {
    return IsPrefixed(wide) && wide.find_first_of(L"\\/", 4) == std::wstring::npos;
}

// Whether the device is a disk or drive; asked without access rights,
// which a disk gives to anyone.
bool IsDisk(const std::wstring& device) {
    HANDLE query = CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    if (query == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool disk = GetFileType(query) == FILE_TYPE_DISK;
    CloseHandle(query);
    return disk;
}

// An existing regular file, open for writing, that the output is to replace.
ErrorCode PrepareReplacement(HANDLE handle, const std::wstring& name, OutputFile& output) {
    const FileFacts facts = FactsOf(handle);
    // Refused, not replaced: the rename would get round the protection (and
    // an administrator may open it for writing all the same).
    if ((facts.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        CloseHandle(handle);
        return ERROR_ACCESS_DENIED;
    }
    output.id = facts.id;
    output.replaces = true;
    output.attributes |= facts.attributes &
                         (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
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

}  // namespace

// On Windows, `attributes` holds the attributes that the finished file
// gets: those of the file it replaces (hidden, system, not indexed), and
// the archive bit that every changed file gets.
ErrorCode PrepareOutput(const char* const name, OutputFile& output) {
    ResetOutput(output);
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
    // without sharing.
    HANDLE handle =
        CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND || device) {
            return static_cast<ErrorCode>(IsFolder(wide) ? DirectoryError : error);
        }
    } else if (GetFileType(handle) != FILE_TYPE_DISK) {
        // A device (NUL, CON, COM1, \\.\...) or a pipe cannot be replaced;
        // it is written as it is.
        output.handle = FromHandle(handle);
        output.direct = true;
        output.id = FactsOf(handle).id;
        output.isStandardOutput =
            SameFile(output.id, standardStreams.outputId) || (standardIsConsole[0] && IsConsole(handle));
        return 0;
    } else if (const ErrorCode error = PrepareReplacement(handle, wide, output); error != 0) {
        return error;
    }
    // Standard output sent to the very file that the image replaces.
    output.isStandardOutput = output.replaces && SameFile(output.id, standardStreams.outputId);
    // The folder as typed; through a link, the folder that it leads to.
    const std::string shown = output.target == name ? output.target : TypedName(output.target);
    const std::size_t start = NameStart(shown);
    output.directory = start == 0 ? ".\\" : shown.substr(0, start);
    return 0;
}

ErrorCode CreateTemporary(OutputFile& output) {
    const std::size_t start = NameStart(output.target);
    std::wstring base = Wide(std::string_view(output.target).substr(start));
    // Keep the temporary name within the system's limit on name length.
    if (base.size() > 200) {
        base.resize(200);
        if (IS_HIGH_SURROGATE(base.back())) {
            base.pop_back();
        }
    }
    // The temporary file's name, like the target's, goes to the system in
    // the long form when it is too long for the short one.
    const std::string prefix = output.target.substr(0, start) + "." + Utf8(base) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string tempName = prefix + Utf8(RandomSuffix());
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

ErrorCode CommitOutput(OutputFile& output) {
    HANDLE handle = ToHandle(output.handle);
    output.handle = NoHandle;
    if (output.direct) {
        const ErrorCode error = CloseHandle(handle) != 0 ? 0 : static_cast<ErrorCode>(GetLastError());
        AcquireSRWLockExclusive(&outputLock);
        breakCommitted = error == 0;
        ReleaseSRWLockExclusive(&outputLock);
        return error;
    }
    const std::wstring temp = SystemName(output.temp);
    const std::wstring target = SystemName(output.target);
    AcquireSRWLockExclusive(&outputLock);
    DWORD error = 0;
    FILE_BASIC_INFO basic{};  // times of 0 stay as they are
    basic.FileAttributes = output.attributes;
    if (SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) == 0 ||
        !SetDeleteDisposition(handle, false)) {
        error = GetLastError();
    }
    // WriteFile has handed every byte to the system; closing writes nothing.
    CloseHandle(handle);
    breakTemp = INVALID_HANDLE_VALUE;
    if (error == 0 &&
        MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        error = GetLastError();
        DeleteFileW(temp.c_str());
    }
    breakCommitted = error == 0;
    ReleaseSRWLockExclusive(&outputLock);
    output.temp.clear();
    return static_cast<ErrorCode>(error);
}

void DiscardOutput(OutputFile& output) {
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

}  // namespace varnolt::platform
