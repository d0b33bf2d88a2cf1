// The two disk image formats, for the core's C++ code and its C++ callers:
// the constants of the MSA image that varnolt reads (see varnolt.h) and the
// word reader. The ST image is the bytes of every track, back to back.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "varnolt.h"

namespace varnolt {

inline constexpr uint16_t MsaMagic = 0x0E0F;
inline constexpr size_t MsaHeaderSize = VARNOLT_HEADER_BYTES;
inline constexpr size_t RecordLengthSize = VARNOLT_RECORD_LENGTH_BYTES;
inline constexpr uint32_t SectorSize = VARNOLT_SECTOR_BYTES;
inline constexpr uint32_t MaxSectorsPerTrack = VARNOLT_MAX_SECTORS;
// The largest track varnolt handles, and the size of every track buffer.
inline constexpr uint32_t MaxTrackBytes = VARNOLT_MAX_TRACK_BYTES;
static_assert(MaxTrackBytes == MaxSectorsPerTrack * SectorSize);
inline constexpr uint8_t RunMarker = 0xE5;
// A run is the marker, the value byte and a two-byte count.
inline constexpr size_t RunItemSize = 4;

// The smaller of two numbers (the core includes no header of the C++
// library: a C++20 compiler and the C library's headers build it).
template <typename Number>
constexpr Number Min(const Number a, const Number b) {
    return b < a ? b : a;
}

// The word at bytes[0] (high) and bytes[1] (low). The caller guarantees two
// bytes.
constexpr uint16_t ReadBigEndianWord(const uint8_t* bytes) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

// An outcome with `error` and nothing more to tell.
constexpr varnolt_refusal Outcome(const varnolt_error error) {
    varnolt_refusal refusal{};
    refusal.error = error;
    return refusal;
}

// A record's refusal.
constexpr varnolt_refusal RecordRefusal(const varnolt_error error, const varnolt_record_fault& fault) {
    varnolt_refusal refusal = Outcome(error);
    refusal.about.record = fault;
    return refusal;
}

}  // namespace varnolt
