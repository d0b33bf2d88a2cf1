// input_file.h on Windows.
#include "platform/input_file.h"
#include "platform/kit_windows.h"

namespace varnolt::platform {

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
    inputFile = facts.id;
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

}  // namespace varnolt::platform
