// The part of breaks.h that is the same on every system.
#include "platform/breaks.h"

#include "platform/streams.h"

namespace varnolt::platform {

namespace {

const BreakText* breakText = nullptr;

}  // namespace

void SetBreakText(const BreakText* const text) {
    breakText = text;
}

void WriteOutBreakText() {
    const BreakText* const text = breakText;
    if (text != nullptr && text->writing == 0 && text->failed == 0) {
        WriteStandardAtOnce(text->toStandardError != 0 ? Stream::Error : Stream::Output, text->data,
                            static_cast<std::size_t>(text->size));
    }
}

}  // namespace varnolt::platform
