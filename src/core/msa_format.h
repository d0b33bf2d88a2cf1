// The two disk image formats: the MSA image that varnolt reads and the plain
// .ST image that it writes.
//
// MSA image: five big-endian 16-bit words (magic 0x0E0F, sectors per track,
// sides minus one, first track, last track), then one record per track and
// side in file order. A record is a big-endian length word L and L bytes of
// data. A record whose L equals sectors per track x 512 holds the track raw;
// any other record is packed: 0xE5 v hi lo stands for (hi << 8 | lo) copies
// of v, any other byte stands for itself.
//
// ST image: the bytes of every track, back to back, no header.
//
// Nothing here reads files or prints; it works on bytes already in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace varnolt {

inline constexpr std::uint16_t MsaMagic = 0x0E0F;
inline constexpr std::size_t MsaHeaderSize = 10;
inline constexpr std::size_t RecordLengthSize = 2;
inline constexpr std::uint32_t SectorSize = 512;
inline constexpr std::uint32_t MaxSectorsPerTrack = 50;
// The largest track varnolt handles, and the size of both track buffers.
inline constexpr std::uint32_t MaxTrackBytes = MaxSectorsPerTrack * SectorSize;
inline constexpr std::uint8_t RunMarker = 0xE5;
// A run is the marker, the value byte and a two-byte count.
inline constexpr std::size_t RunItemSize = 4;

// The header words as stored; the derived counts below are exact.
struct MsaHeader {
    std::uint16_t sectorsPerTrack = 0;
    std::uint16_t sidesField = 0;  // sides minus one
    std::uint16_t firstTrack = 0;
    std::uint16_t lastTrack = 0;
};

enum class HeaderError {
    None,
    NotMsa,          // fewer than two bytes, or a first word other than MsaMagic
    HeaderCutShort,  // the magic is there but the ten header bytes are not
};

// Why a header that was read cannot be converted. TooManySectors comes first:
// an image with more than MaxSectorsPerTrack sectors is refused with its own
// message whatever its other fields hold.
enum class GeometryError {
    None,
    TooManySectors,  // sectors per track above MaxSectorsPerTrack
    NoSectors,       // sectors per track is 0
    BadSides,        // sides field other than 0 or 1
    TracksReversed,  // first track above last track
};

// The word at bytes[0] (high) and bytes[1] (low). The caller guarantees two
// bytes.
constexpr std::uint16_t ReadBigEndianWord(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

// Reads the header from the first bytes of an image; `bytes` may be shorter
// or longer than MsaHeaderSize. `header` is filled only when None is returned.
HeaderError ParseHeader(std::span<const std::uint8_t> bytes, MsaHeader& header);

// The first reason, in the order of GeometryError, that the header cannot be
// converted, or None.
GeometryError CheckGeometry(const MsaHeader& header);

// Tracks per side: last - first + 1, or 0 when the first track is above the
// last. 1 to 65,536 otherwise.
std::uint32_t TrackCount(const MsaHeader& header);

// Sides field + 1, 1 to 65,536.
std::uint32_t SideCount(const MsaHeader& header);

// Number of track records that follow the header.
std::uint64_t RecordCount(const MsaHeader& header);

// Size of a raw track record, and of a full track: sectors per track x 512.
std::uint32_t RawTrackLength(const MsaHeader& header);

// Size of the ST image when every track is full: records x raw track length.
std::uint64_t ImageBytes(const MsaHeader& header);

}  // namespace varnolt
