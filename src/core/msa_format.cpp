// The header: reading it, checking its fields and the counts it gives; and
// the version of the interface.
#include "msa_format.h"

using namespace varnolt;

extern "C" {

uint32_t varnolt_api_version() {
    return VARNOLT_API_VERSION;
}

varnolt_refusal varnolt_parse_header(const uint8_t* const bytes, const size_t size,
                                     varnolt_header* const header) {
    if (size < 2 || ReadBigEndianWord(bytes) != MsaMagic) {
        return Outcome(VARNOLT_E_NOT_MSA);
    }
    if (size < MsaHeaderSize) {
        varnolt_refusal refusal = Outcome(VARNOLT_E_HEADER_CUT_SHORT);
        refusal.about.header_bytes = static_cast<uint32_t>(size);
        return refusal;
    }
    *header = {ReadBigEndianWord(bytes + 2), ReadBigEndianWord(bytes + 4), ReadBigEndianWord(bytes + 6),
               ReadBigEndianWord(bytes + 8)};
    return Outcome(VARNOLT_OK);
}

// Too many sectors comes first: an image with more than 50 sectors per
// track is refused with its own message whatever its other fields hold.
varnolt_refusal varnolt_check_geometry(const varnolt_header* const header) {
    varnolt_error error = VARNOLT_OK;
    if (header->sectors_per_track > MaxSectorsPerTrack) {
        error = VARNOLT_E_TOO_MANY_SECTORS;
    } else if (header->sectors_per_track == 0) {
        error = VARNOLT_E_NO_SECTORS;
    } else if (header->sides_field > 1) {
        error = VARNOLT_E_BAD_SIDES;
    } else if (header->first_track > header->last_track) {
        error = VARNOLT_E_TRACKS_REVERSED;
    } else {
        return Outcome(VARNOLT_OK);
    }
    varnolt_refusal refusal = Outcome(error);
    refusal.about.header = *header;
    return refusal;
}

uint32_t varnolt_track_count(const varnolt_header* const header) {
    if (header->first_track > header->last_track) {
        return 0;
    }
    return uint32_t{header->last_track} - header->first_track + 1;
}

uint32_t varnolt_side_count(const varnolt_header* const header) {
    return uint32_t{header->sides_field} + 1;
}

uint64_t varnolt_record_count(const varnolt_header* const header) {
    return uint64_t{varnolt_track_count(header)} * varnolt_side_count(header);
}

uint32_t varnolt_full_track_bytes(const varnolt_header* const header) {
    return uint32_t{header->sectors_per_track} * SectorSize;
}

uint64_t varnolt_image_bytes(const varnolt_header* const header) {
    return varnolt_record_count(header) * varnolt_full_track_bytes(header);
}

}  // extern "C"
