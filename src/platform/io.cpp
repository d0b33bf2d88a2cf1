// The loops of io.h, the same on every system.
#include "platform/io.h"

namespace varnolt::platform {

// Repeats the single-call steps ReadOnce and WriteOnce until enough bytes have moved. Each read is
// offered all the space left, so with a minimum of 4 and room for 10, reads of 3 and 7 return 10.
// Bytes read before an error stay counted in the result.
ReadResult ReadAtLeast(const Handle handle, const std::span<std::uint8_t> destination,
                       const std::size_t minimum) {
    ReadResult result;
    while (result.size < minimum) {
        const ReadResult one = ReadOnce(handle, destination.subspan(result.size));
        if (one.error != 0) {
            result.error = one.error;
            break;
        }
        if (one.size == 0) {
            break;
        }
        result.size += one.size;
    }
    return result;
}

WriteResult WriteAll(const Handle handle, const char* const data, const std::size_t size) {
    WriteResult result;
    while (result.size < size) {
        const WriteResult one = WriteOnce(handle, data + result.size, size - result.size);
        // Counted before the error check, so a failed write still reports how much went out.
        result.size += one.size;
        if (one.error != 0) {
            result.error = one.error;
            break;
        }
    }
    return result;
}

WriteResult WriteAll(const Handle handle, const std::span<const std::uint8_t> source) {
    return WriteAll(handle, reinterpret_cast<const char*>(source.data()), source.size());
}

}  // namespace varnolt::platform
