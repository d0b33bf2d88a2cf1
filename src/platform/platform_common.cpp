// The part of the platform layer that is the same on every system (see
// platform.h and platform_common.h).
#include "platform/platform_common.h"

namespace varnolt::platform {

namespace {

// Null until SetBreakText registers a text. Only the pointer is kept, so the text must stay alive
// for as long as a break can come.
const BreakText* breakText = nullptr;

}  // namespace

StandardStreams standardStreams;

bool StandardOutputMissing() {
    return standardStreams.outputMissing;
}

bool StandardOutputIsCharacterDevice() {
    return standardStreams.outputIsCharacterDevice;
}

bool StandardErrorIsCharacterDevice() {
    return standardStreams.errorIsCharacterDevice;
}

bool StandardStreamsShareFile() {
    return standardStreams.shareFile;
}

void SetBreakText(const BreakText* const text) {
    breakText = text;
}

// Runs inside the signal handler on POSIX, so it only tests flags and writes. The result is
// dropped: what the stream does not take at once is lost.
void WriteOutBreakText() {
    const BreakText* const text = breakText;
    if (text != nullptr && text->writing == 0 && text->failed == 0) {
        WriteStandardAtOnce(text->toStandardError != 0 ? Stream::Error : Stream::Output, text->data,
                            static_cast<std::size_t>(text->size));
    }
}

// Discarding comes first because it still needs the old fields: with `inherited` or `start`
// already cleared, an inherited file would not be cut back to its old size.
void ResetOutput(OutputFile& output) {
    DiscardOutput(output);
    output.direct = false;
    output.inherited = false;
    output.start = 0;
    output.isStandardOutput = false;
    output.replaces = false;
    output.id = FileId{};
    output.head = {};
    output.headSize = 0;
    output.headError = 0;
    output.target.clear();
    output.directory.clear();
    output.attributes = 0;
    output.owner = -1;
    output.group = -1;
}

}  // namespace varnolt::platform
