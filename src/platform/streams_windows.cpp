// streams.h on Windows: console text as UTF-16 on a console, UTF-8 into a
// file or pipe.
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/breaks_windows.h"
#include "platform/io.h"
#include "platform/streams.h"
#include "platform/win32_windows.h"
#include "platform/wtf8.h"

namespace varnolt::platform {

namespace {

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
            std::array<char16_t, 2> units{};
            const std::size_t put = PutUtf16(NextCodePoint(text, at), units.data());
            for (std::size_t i = 0; i < put; ++i) {
                wide[count++] = static_cast<wchar_t>(units[i]);
            }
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
        ReplaceSurrogates(std::span<char>(piece.data(), length));
        const WriteResult written = WriteAll(FromHandle(handle), piece.data(), length);
        result.size += written.size;
        if (written.error != 0) {
            result.error = written.error;
            return result;
        }
    }
    return result;
}

}  // namespace

const ErrorCode MissingStreamError = ERROR_INVALID_HANDLE;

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
// the handler uses it, once: a second event waits to be ended.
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

}  // namespace varnolt::platform
