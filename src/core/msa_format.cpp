#include "core/msa_format.h"

namespace varnolt {

HeaderError ParseHeader(const std::span<const std::uint8_t> bytes, MsaHeader& header) {
    if (bytes.size() < 2 || ReadBigEndianWord(bytes.data()) != MsaMagic) {
        return HeaderError::NotMsa;
    }
    if (bytes.size() < MsaHeaderSize) {
        return HeaderError::HeaderCutShort;
    }
    header.sectorsPerTrack = ReadBigEndianWord(bytes.data() + 2);
    header.sidesField = ReadBigEndianWord(bytes.data() + 4);
    header.firstTrack = ReadBigEndianWord(bytes.data() + 6);
    header.lastTrack = ReadBigEndianWord(bytes.data() + 8);
    return HeaderError::None;
}

GeometryError CheckGeometry(const MsaHeader& header) {
    if (header.sectorsPerTrack > MaxSectorsPerTrack) {
        return GeometryError::TooManySectors;
    }
    if (header.sectorsPerTrack == 0) {
        return GeometryError::NoSectors;
    }
    if (header.sidesField > 1) {
        return GeometryError::BadSides;
    }
    if (header.firstTrack > header.lastTrack) {
        return GeometryError::TracksReversed;
    }
    return GeometryError::None;
}

std::uint32_t TrackCount(const MsaHeader& header) {
    if (header.firstTrack > header.lastTrack) {
        return 0;
    }
    return std::uint32_t{header.lastTrack} - header.firstTrack + 1;
}

std::uint32_t SideCount(const MsaHeader& header) {
    return std::uint32_t{header.sidesField} + 1;
}

std::uint64_t RecordCount(const MsaHeader& header) {
    return std::uint64_t{TrackCount(header)} * SideCount(header);
}

std::uint32_t RawTrackLength(const MsaHeader& header) {
    return std::uint32_t{header.sectorsPerTrack} * SectorSize;
}

std::uint64_t ImageBytes(const MsaHeader& header) {
    return RecordCount(header) * RawTrackLength(header);
}

}  // namespace varnolt
