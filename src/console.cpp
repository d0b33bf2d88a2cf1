/*
 * Gathers program text in one buffer and writes it to standard output, or to standard error once
 * switched. The text writers go through Append, which hands full buffers to Flush. The first write
 * error is kept; from then on text is dropped without a sign, so a caller learns of the failure by
 * asking for the error. Start comes first, since it decides how eagerly text is written out, and
 * Finish last, since text may still be buffered.
 */
#include "console.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <csignal>
#include <cstring>
#include <string>

namespace varnolt::console {

namespace {

// `used` and `writing` are read by the break handler, so they are
// sig_atomic_t; the handler writes out buffer[0, used) unless a write is
// already under way.
struct Console {
    std::array<char, 8192> buffer{};
    volatile std::sig_atomic_t used = 0;
    volatile std::sig_atomic_t writing = 0;
    platform::Stream stream = platform::Stream::Output;
    bool characterDevice = false;    // written out after every operation
    bool sharesErrorStream = false;  // standard error shows in the same place
    bool lineOpen = false;           // text written since the last line end
    platform::ErrorCode error = 0;
};

Console console;

// Text longer than the space left is split: with 8190 bytes used, 5 bytes go in as 2, a Flush,
// then 3. A buffer filled exactly stays until more text or a Flush comes.
void Append(const std::string_view text) {
    if (console.error != 0 || text.empty()) {
        return;
    }
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto used = static_cast<std::size_t>(console.used);
        if (used == console.buffer.size()) {
            Flush();
            if (console.error != 0) {
                return;
            }
            continue;
        }
        const std::size_t chunk = std::min(text.size() - offset, console.buffer.size() - used);
        std::memcpy(console.buffer.data() + used, text.data() + offset, chunk);
        // Raised only after the copy, so that the break handler never sees bytes counted but not
        // yet there.
        console.used = static_cast<std::sig_atomic_t>(used + chunk);
        offset += chunk;
    }
    console.lineOpen = text.back() != '\n';
    if (console.characterDevice) {
        Flush();
    }
}

}  // namespace

void Start() {
    console.characterDevice = platform::StandardOutputIsCharacterDevice();
    console.sharesErrorStream = console.characterDevice || platform::StandardStreamsShareFile();
    if (platform::StandardOutputMissing()) {
        console.error = platform::MissingStreamError;
    }
}

void WriteText(const std::string_view text) {
    Append(text);
}

void WriteNumber(const std::uint64_t value) {
    // The largest 64-bit value has 20 digits; to_chars adds no NUL, so the length comes from its
    // end pointer.
    std::array<char, 24> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    Append(std::string_view(digits.data(), static_cast<std::size_t>(result.ptr - digits.data())));
}

void WriteChar(const char character) {
    Append(std::string_view(&character, 1));
}

void WriteLineEnd() {
    Append(platform::LineEnd);
}

void Flush() {
    if (console.error != 0 || console.used == 0) {
        return;
    }
    console.writing = 1;
    const platform::WriteResult result = platform::WriteStandard(console.stream, console.buffer.data(),
                                                                 static_cast<std::size_t>(console.used));
    // Emptied even when the write failed, and before `writing` is cleared: in the other order a
    // break in between would write the same bytes twice.
    console.used = 0;
    console.writing = 0;
    if (result.error != 0) {
        console.error = result.error;
    }
}

void Finish() {
    if (platform::EndOpenLineOnTerminal && console.characterDevice && console.lineOpen) {
        WriteLineEnd();
    }
    Flush();
}

platform::ErrorCode Error() {
    return console.error;
}

void UseStandardError() {
    // Flush reads the stream when it writes, so text still buffered here goes to standard error
    // too.
    console.stream = platform::Stream::Error;
    console.characterDevice = platform::StandardErrorIsCharacterDevice();
    console.sharesErrorStream = true;
}

void Report(const std::string_view name, const std::string_view reason) {
    if (console.sharesErrorStream && console.lineOpen) {
        WriteLineEnd();
    }
    // Earlier text goes out first, so that the report follows it where both streams show together.
    Flush();
    std::string line;
    line.reserve(name.size() + reason.size() + 12);
    line.append("varnolt: ").append(name).append(": ").append(reason).append(platform::LineEnd);
    platform::WriteStandard(platform::Stream::Error, line.data(), line.size());
}

void WriteOutAtBreak() {
    if (console.writing == 0 && console.error == 0) {
        platform::WriteStandardAtOnce(console.stream, console.buffer.data(),
                                      static_cast<std::size_t>(console.used));
    }
}

}  // namespace varnolt::console
