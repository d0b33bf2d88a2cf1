/*
 * Gathers the run's text in one fixed buffer and writes it to the chosen standard stream. The text
 * functions all go through Append, which calls Flush when the buffer is full and, on a terminal,
 * after each piece. The fill level lives in the record that Start registers for a break, so the
 * break handling and the normal path share one state. After a failure Append and Flush do nothing,
 * while Report still writes its diagnostics directly. Start comes before any text, and
 * UseStandardError before the first text that must not reach standard output.
 */
#include "program/console.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <string>

#include "texts/texts.h"

namespace varnolt::console {

namespace {

// The text in buffer[0, atBreak.size) is what a break writes out
// (platform::SetBreakText); atBreak follows `used`, `writing`, `error` and
// `stream` as they change.
struct Console {
    std::array<char, 8192> buffer{};
    platform::BreakText atBreak;
    platform::Stream stream = platform::Stream::Output;
    bool characterDevice = false;    // written out after every operation
    bool sharesErrorStream = false;  // standard error shows in the same place
    bool lineOpen = false;           // text written since the last line end
    platform::ErrorCode error = 0;
};

Console console;

// Sets the error for the program and the flag for the break together, so that both sides agree
// that the console is silent.
void Fail(const platform::ErrorCode error) {
    console.error = error;
    console.atBreak.failed = 1;
}

void Append(const std::string_view text) {
    if (console.error != 0 || text.empty()) {
        return;
    }
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto used = static_cast<std::size_t>(console.atBreak.size);
        // Flush leaves the buffer empty or sets the error, so the loop always moves on. With 8190
        // bytes used, a text of 5 goes in as 2 bytes, a flush, then 3.
        if (used == console.buffer.size()) {
            Flush();
            if (console.error != 0) {
                return;
            }
            continue;
        }
        const std::size_t chunk = std::min(text.size() - offset, console.buffer.size() - used);
        std::memcpy(console.buffer.data() + used, text.data() + offset, chunk);
        // Raised only after the bytes are copied, so that a break in between does not count bytes
        // not yet there.
        console.atBreak.size = static_cast<std::sig_atomic_t>(used + chunk);
        offset += chunk;
    }
    console.lineOpen = text.back() != '\n';
    if (console.characterDevice) {
        Flush();
    }
}

}  // namespace

void Start() {
    console.atBreak.data = console.buffer.data();
    platform::SetBreakText(&console.atBreak);
    console.characterDevice = platform::StandardOutputIsCharacterDevice();
    console.sharesErrorStream = console.characterDevice || platform::StandardStreamsShareFile();
    if (platform::StandardOutputMissing()) {
        Fail(platform::MissingStreamError);
    }
}

void WriteText(const std::string_view text) {
    Append(text);
}

void WriteChar(const char character) {
    Append(std::string_view(&character, 1));
}

void WriteLineEnd() {
    Append(platform::LineEnd);
}

void Flush() {
    if (console.error != 0 || console.atBreak.size == 0) {
        return;
    }
    // Marks the time in which part of the buffer may already be out while `size` still counts all
    // of it.
    console.atBreak.writing = 1;
    const platform::WriteResult result = platform::WriteStandard(
        console.stream, console.buffer.data(), static_cast<std::size_t>(console.atBreak.size));
    // Emptied even after a failed write: the rest is dropped, not tried again.
    console.atBreak.size = 0;
    console.atBreak.writing = 0;
    if (result.error != 0) {
        Fail(result.error);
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
    // A standard output closed at the start is then no fault of the console.
    if (platform::StandardOutputMissing() && console.error == platform::MissingStreamError &&
        console.atBreak.size == 0) {
        // Lifts only the error that Start set for a missing stream; an error from a real write
        // stays.
        console.error = 0;
        console.atBreak.failed = 0;
    }
    console.stream = platform::Stream::Error;
    console.atBreak.toStandardError = 1;
    console.characterDevice = platform::StandardErrorIsCharacterDevice();
    // Console text and diagnostics now go to the same stream, so Report must end an open line
    // first.
    console.sharesErrorStream = true;
}

void Report(const std::string_view name, const std::string_view reason) {
    if (console.sharesErrorStream && console.lineOpen) {
        WriteLineEnd();
    }
    // Puts the earlier console text ahead of the diagnostic, which bypasses the buffer.
    Flush();
    std::string line = Diagnostic(name, reason);
    line.append(platform::LineEnd);
    // The result is not looked at, and the console's error stays as it was: that one is about
    // console text alone.
    platform::WriteStandard(platform::Stream::Error, line.data(), line.size());
}

}  // namespace varnolt::console
