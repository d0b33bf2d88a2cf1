// The words of a conversion that the user reads: the summary line, the
// refusals of a header, the reasons a record cannot be converted, the
// warning for a short track, and the one form of every diagnostic. The
// program and anything else built on the core (a browser page, say) show
// the same words from here. Each text is without the line end; the reasons
// of the system's failures are the program's own. Nothing here prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/msa_format.h"
#include "core/track_conversion.h"

namespace varnolt {

// "varnolt: NAME: reason", the form of every diagnostic.
std::string Diagnostic(std::string_view name, std::string_view reason);

// "80 tracks, 2 sides, 9 sectors per track: 737280 bytes."
std::string SummaryLine(const MsaHeader& header);

// Why a header cannot be read: NotMsa gives "not an MSA file.", which the
// program shows after the input's name on the console; HeaderCutShort gives
// the reason, with the `headerBytes` read. `error` is not None.
std::string HeaderRefusal(HeaderError error, std::size_t headerBytes);

// Why the geometry of `header` cannot be converted, for `error` (not None)
// as CheckGeometry gives it. TooManySectors gives the console line "Sorry,
// can't handle more than 50 sectors per track."; the others a reason
// starting "bad header: ".
std::string GeometryRefusal(GeometryError error, const MsaHeader& header);

// Why the record that `failure` tells of, of `recordCount`, cannot be
// converted: "track record R of N " and what is wrong with it. The error is
// not None.
std::string RecordFailureReason(const RecordFailure& failure, std::uint64_t recordCount);

// "warning: track record R of N expands to S bytes, not T", for a finished
// record of `loop` whose track is not a full one.
std::string ShortTrackWarning(const RecordLoop& loop, const FinishedRecord& track);

// Where the refusal of a header (`geometry` None) or of its geometry is
// shown: "not an MSA file." (after the input's name) and TooManySectors as
// console lines, every other refusal as a diagnostic on standard error.
enum class MessageStream { Console, Error };
MessageStream RefusalStream(HeaderError header, GeometryError geometry);

}  // namespace varnolt
