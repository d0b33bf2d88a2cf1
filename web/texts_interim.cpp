/*
 * Turns the converter's header, error and progress values into one-line English texts. Each
 * function builds a new string from its arguments alone and keeps no state, so calls need no
 * order. Nothing is validated here: the caller picks the function that suits what happened.
 */
#include "texts_interim.h"

namespace varnolt {

std::string SummaryLine(const MsaHeader& header) {
    return std::to_string(TrackCount(header)) + " tracks, " + std::to_string(SideCount(header)) + " sides, " +
           std::to_string(header.sectorsPerTrack) +
           " sectors per track: " + std::to_string(ImageBytes(header)) + " bytes.";
}

// Any error but NotMsa gets the cut-short wording, so a new HeaderError value would too unless
// given its own branch.
std::string HeaderRefusal(const HeaderError error, const std::size_t headerBytes) {
    if (error == HeaderError::NotMsa) {
        return "not an MSA file.";
    }
    return "header is cut short (" + std::to_string(headerBytes) + " of " + std::to_string(MsaHeaderSize) +
           " bytes)";
}

std::string GeometryRefusal(const GeometryError error, const MsaHeader& header) {
    switch (error) {
    case GeometryError::TooManySectors:
        // The 50 is literal text, unlike the limits printed from MaxTrackBytes and MsaHeaderSize,
        // so it doesn't follow a changed limit.
        return "Sorry, can't handle more than 50 sectors per track.";
    case GeometryError::NoSectors:
        return "bad header: 0 sectors per track";
    case GeometryError::BadSides:
        return "bad header: sides field is " + std::to_string(header.sidesField) + ", not 0 or 1";
    case GeometryError::TracksReversed:
        return "bad header: first track " + std::to_string(header.firstTrack) + " is above last track " +
               std::to_string(header.lastTrack);
    case GeometryError::None:
        break;
    }
    // Reached for None: an empty text means no refusal.
    return "";
}

// Every result starts with the record's position, such as "track record 3 of 160"; None returns
// just that.
std::string RecordFailureReason(const RecordProgress& progress, const std::uint64_t recordCount) {
    const std::string record =
        "track record " + std::to_string(progress.record) + " of " + std::to_string(recordCount);
    switch (progress.error) {
    case RecordError::CutShort:
        return record + " is cut short";
    case RecordError::TooLong:
        return record + " is " + std::to_string(progress.length) + " bytes long, more than " +
               std::to_string(MaxTrackBytes);
    case RecordError::RunCutShort:
        return record + " ends inside a run at byte " + std::to_string(progress.offset);
    case RecordError::TrackOverflow:
        return record + " expands to more than " + std::to_string(MaxTrackBytes) + " bytes";
    case RecordError::None:
        break;
    }
    return record;
}

// Doesn't compare the sizes itself, so call it only when track.size differs from loop.rawLength.
std::string ShortTrackWarning(const RecordLoop& loop, const FinishedRecord& track) {
    return "warning: track record " + std::to_string(track.record) + " of " +
           std::to_string(loop.recordCount) + " expands to " + std::to_string(track.size) + " bytes, not " +
           std::to_string(loop.rawLength);
}

}  // namespace varnolt
