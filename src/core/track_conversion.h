// The RLE expander of packed records, on bytes in memory, under the record
// loop (varnolt_convert_records) and the expansion of one track
// (varnolt_expand_track) of varnolt.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "varnolt.h"

namespace varnolt {

// How far an expansion went: track[0, size) holds the expansion of
// packed[0, taken), whether it stopped at the end of the record or at the
// item that failed.
struct ExpandResult {
    varnolt_error error;  // VARNOLT_OK, VARNOLT_E_RUN_CUT_SHORT or VARNOLT_E_TRACK_OVERFLOW
    // All of `packed`, or up to the item that failed: a run that starts in
    // the last three bytes, or the first run or literal byte that does not
    // fit `track`.
    size_t taken;
    size_t size;
};

// Expands the packed record from[0, size) into the track to[0, capacity),
// from its first byte. Reads only the record and writes only the track,
// whatever the bytes hold; the track's bytes past the result's `size` may
// have been written over. An empty record expands to nothing; runs with a
// count of 0 stand for nothing.
ExpandResult ExpandTrack(const uint8_t* from, size_t size, uint8_t* to, size_t capacity);

// The same on containers of bytes (a span, a vector): `packed` and `track`
// are each their data() and size().
template <typename Packed, typename Track>
ExpandResult ExpandTrack(const Packed& packed, Track&& track) {
    return ExpandTrack(packed.data(), packed.size(), track.data(), track.size());
}

}  // namespace varnolt
