// The words of a conversion that the user reads, for the C++ callers of the
// core (the program, the browser page): the texts of varnolt.h as strings,
// "varnolt: NAME: reason", the one form of every diagnostic, and where the
// refusal of a header is shown. Each text is without the line end; the
// reasons of the system's failures are the program's own. Nothing here
// prints, and none of it is in the core's library: the core itself
// allocates nothing.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "varnolt.h"

namespace varnolt {

// "varnolt: NAME: reason", the form of every diagnostic.
inline std::string Diagnostic(const std::string_view name, const std::string_view reason) {
    std::string line;
    line.reserve(name.size() + reason.size() + 11);
    line.append("varnolt: ").append(name).append(": ").append(reason);
    return line;
}

// The text of a refusal (varnolt_refusal_text).
inline std::string RefusalText(const varnolt_refusal& refusal) {
    std::array<char, VARNOLT_TEXT_ROOM> text{};
    return {text.data(), varnolt_refusal_text(&refusal, text.data(), text.size())};
}

// "80 tracks, 2 sides, 9 sectors per track: 737280 bytes."
inline std::string SummaryLine(const varnolt_header& header) {
    std::array<char, VARNOLT_TEXT_ROOM> text{};
    return {text.data(), varnolt_summary_text(&header, text.data(), text.size())};
}

// "warning: track record R of N expands to S bytes, not T", for a track
// that is not a full one.
inline std::string ShortTrackWarning(const varnolt_track& track) {
    std::array<char, VARNOLT_TEXT_ROOM> text{};
    return {text.data(), varnolt_short_track_text(&track, text.data(), text.size())};
}

// Where the refusal of a header or of its geometry is shown: "not an MSA
// file." after the input's name and too many sectors alone, each as a line
// of console text; every other refusal as a diagnostic, "varnolt: NAME:
// reason", on standard error.
enum class MessageStream { Console, Error };
struct HeaderRefusal {
    MessageStream stream;
    std::string text;  // Console: the whole line; Error: the reason
};
inline HeaderRefusal DescribeHeaderRefusal(const std::string_view inputName, const varnolt_refusal& refusal) {
    switch (refusal.error) {
    case VARNOLT_E_NOT_MSA:
        return {MessageStream::Console, std::string(inputName).append(": ").append(RefusalText(refusal))};
    case VARNOLT_E_TOO_MANY_SECTORS:
        return {MessageStream::Console, RefusalText(refusal)};
    default:
        return {MessageStream::Error, RefusalText(refusal)};
    }
}

}  // namespace varnolt
