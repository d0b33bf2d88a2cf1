// The one-call steps of io.h on Windows.
#include <algorithm>

#include "platform/io.h"
#include "platform/win32_windows.h"

namespace varnolt::platform {

ReadResult ReadOnce(const Handle handle, const std::span<std::uint8_t> destination) {
    const auto piece = static_cast<DWORD>(std::min(destination.size(), LargestTransfer));
    DWORD got = 0;
    if (ReadFile(ToHandle(handle), destination.data(), piece, &got, nullptr) == 0) {
        const DWORD error = GetLastError();
        // The writer of a pipe has closed it, or the server of a named
        // pipe has disconnected: the input ends there.
        if (error != ERROR_BROKEN_PIPE && error != ERROR_PIPE_NOT_CONNECTED && error != ERROR_HANDLE_EOF) {
            return {0, static_cast<ErrorCode>(error)};
        }
        return {};
    }
    return {got, 0};
}

WriteResult WriteOnce(const Handle handle, const char* const data, const std::size_t size) {
    const auto piece = static_cast<DWORD>(std::min(size, LargestTransfer));
    DWORD written = 0;
    if (WriteFile(ToHandle(handle), data, piece, &written, nullptr) == 0) {
        return {0, static_cast<ErrorCode>(GetLastError())};
    }
    if (written == 0) {
        return {0, ERROR_WRITE_FAULT};
    }
    return {written, 0};
}

ErrorCode CloseSystemHandle(Handle& handle) {
    if (handle == NoHandle) {
        return 0;
    }
    const ErrorCode error = ::CloseHandle(ToHandle(handle)) != 0 ? 0 : static_cast<ErrorCode>(GetLastError());
    handle = NoHandle;
    return error;
}

}  // namespace varnolt::platform
