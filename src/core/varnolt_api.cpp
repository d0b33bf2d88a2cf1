// The header and the streaming record loop of the C interface.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/msa_format.h"
#include "core/track_conversion.h"
#include "varnolt.h"

namespace varnolt {
namespace {

// Value-initialisation zeroes `about`, so a refusal made here carries the error code alone.
// Callers that have details to report fill in `about` afterwards.
varnolt_refusal Refuse(const varnolt_error error) {
    varnolt_refusal refusal{};
    refusal.error = error;
    return refusal;
}

// The C header and MsaHeader hold the same four fields. The initialiser goes by position, so the
// order here has to follow MsaHeader's declaration.
MsaHeader FromC(const varnolt_header& header) {
    return {header.sectors_per_track, header.sides_field, header.first_track, header.last_track};
}

// The switch has no default, so a compiler that checks enum switches can point out an enumerator
// added without a case. None breaks out to the VARNOLT_OK at the end.
varnolt_error FromRecordError(const RecordError error) {
    switch (error) {
    case RecordError::None:
        break;
    case RecordError::RecordCutShort:
        return VARNOLT_E_RECORD_CUT_SHORT;
    case RecordError::RecordTooLong:
        return VARNOLT_E_RECORD_TOO_LONG;
    case RecordError::RunCutShort:
        return VARNOLT_E_RUN_CUT_SHORT;
    case RecordError::TrackOverflow:
        return VARNOLT_E_TRACK_OVERFLOW;
    }
    return VARNOLT_OK;
}

}  // namespace
}  // namespace varnolt

using namespace varnolt;

extern "C" {

varnolt_refusal varnolt_parse_header(const uint8_t* const bytes, const size_t size,
                                     varnolt_header* const header) {
    MsaHeader parsed;
    // The header is parsed into a local, and `*header` is assigned only after the None case. On
    // either refusal the caller's struct keeps what it held.
    switch (ParseHeader(std::span<const std::uint8_t>(bytes, size), parsed)) {
    case HeaderError::None:
        break;
    case HeaderError::NotMsa:
        return Refuse(VARNOLT_E_NOT_MSA);
    case HeaderError::HeaderCutShort: {
        varnolt_refusal refusal = Refuse(VARNOLT_E_HEADER_CUT_SHORT);
        // Of the two refusals only this one has a detail to give: how many bytes the caller handed
        // in.
        refusal.about.header_bytes = static_cast<std::uint32_t>(size);
        return refusal;
    }
    }
    *header = {parsed.sectorsPerTrack, parsed.sidesField, parsed.firstTrack, parsed.lastTrack};
    return Refuse(VARNOLT_OK);
}

varnolt_refusal varnolt_check_geometry(const varnolt_header* const header) {
    varnolt_refusal refusal{};
    switch (CheckGeometry(FromC(*header))) {
    case GeometryError::None:
        // A geometry that passes returns at once with `about` still zeroed. The other cases only
        // set the code and break to the shared tail, which attaches the header at fault.
        return refusal;
    case GeometryError::TooManySectors:
        refusal.error = VARNOLT_E_TOO_MANY_SECTORS;
        break;
    case GeometryError::NoSectors:
        refusal.error = VARNOLT_E_NO_SECTORS;
        break;
    case GeometryError::BadSides:
        refusal.error = VARNOLT_E_BAD_SIDES;
        break;
    case GeometryError::TracksReversed:
        refusal.error = VARNOLT_E_TRACKS_REVERSED;
        break;
    }
    refusal.about.header = *header;
    return refusal;
}

uint32_t varnolt_track_count(const varnolt_header* const header) {
    return TrackCount(FromC(*header));
}
uint32_t varnolt_side_count(const varnolt_header* const header) {
    return SideCount(FromC(*header));
}
uint64_t varnolt_record_count(const varnolt_header* const header) {
    return RecordCount(FromC(*header));
}
uint32_t varnolt_full_track_bytes(const varnolt_header* const header) {
    return RawTrackLength(FromC(*header));
}
uint64_t varnolt_image_bytes(const varnolt_header* const header) {
    return ImageBytes(FromC(*header));
}

varnolt_record_loop varnolt_start_records(const varnolt_header* const header) {
    // The loop starts from the same MsaHeader conversion as the queries above. What comes back is
    // the whole state between calls, and varnolt_convert_records picks it up from there.
    const RecordLoop loop = StartRecordLoop(FromC(*header));
    return {static_cast<std::uint32_t>(loop.recordCount), loop.rawLength,
            static_cast<std::uint32_t>(loop.record)};
}

varnolt_progress varnolt_convert_records(varnolt_record_loop* const loop, const uint8_t* const input,
                                         const size_t input_size, const bool input_ended,
                                         uint8_t* const output, const size_t output_room,
                                         varnolt_track* const reports, const size_t report_room) {
    RecordLoop inner{loop->record_count, loop->full_size, loop->record};
    // One call reports at most 16 tracks, whatever the caller has room for: a report_room of 3
    // gives a span of 3, one of 40 a span of 16. A caller should therefore go by `done`, not by a
    // report array left partly empty.
    std::array<FinishedRecord, 16> finished;
    const RecordProgress progress =
        ConvertRecords(inner, std::span<const std::uint8_t>(input, input_size), input_ended,
                       std::span<std::uint8_t>(output, output_room),
                       std::span<FinishedRecord>(finished.data(), std::min(finished.size(), report_room)));
    // Only the record number is carried back; the count and the full size stay as they were. The
    // next call resumes at this record.
    loop->record = static_cast<std::uint32_t>(inner.record);
    // Initialised by position, in the order of varnolt_progress's fields. The failure gets just
    // its code here; its details follow below.
    varnolt_progress result{progress.consumed, progress.produced,
                            progress.finished, progress.needed,
                            progress.done,     Refuse(FromRecordError(progress.failure.error))};
    for (std::size_t i = 0; i < progress.finished; ++i) {
        // The record number comes from the finished record, because `loop->record` has already
        // moved on. The count and the full size are the same for each track of the loop.
        reports[i] = {static_cast<std::uint32_t>(finished[i].record), loop->record_count, finished[i].size,
                      loop->full_size, finished[i].letter};
    }
    if (result.failure.error != VARNOLT_OK) {
        // Filled in only on failure, so after a good call `about` stays zeroed.
        result.failure.about.record = {static_cast<std::uint32_t>(progress.failure.record),
                                       loop->record_count,
                                       static_cast<std::uint32_t>(progress.failure.length),
                                       static_cast<std::uint32_t>(progress.failure.offset)};
    }
    return result;
}

}  // extern "C"
