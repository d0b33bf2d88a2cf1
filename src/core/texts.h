// The words of a conversion that the user reads, for the C++ callers of the
// core (the program, the browser page): the texts of varnolt.h as strings,
// and "varnolt: NAME: reason", the one form of every diagnostic. Each text
// is without the line end; the reasons of the system's failures are the
// program's own. Nothing here prints, and nothing of it is in the core's
// library: the core itself allocates nothing.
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
// file." (after the input's name) and too many sectors as console lines,
// every other refusal as a diagnostic on standard error.
enum class MessageStream { Console, Error };
inline MessageStream RefusalStream(const varnolt_refusal& refusal) {
    return refusal.error == VARNOLT_E_NOT_MSA || refusal.error == VARNOLT_E_TOO_MANY_SECTORS
               ? MessageStream::Console
               : MessageStream::Error;
}

}  // namespace varnolt
