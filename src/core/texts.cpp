/*
 * Builds the messages of a conversion as strings, from error values and the figures that go with
 * them. The refusal functions turn one error into a reason without the input's name, which
 * Diagnostic can then put in front. RefusalStream decides separately whether a header or geometry
 * refusal goes to the console or the error stream. Nothing is printed or kept between calls, so
 * the functions can be called in any order.
 */
#include "core/texts.h"

#include <cassert>

namespace varnolt {

std::string Diagnostic(const std::string_view name, const std::string_view reason) {
    std::string line;
    // The 11 is the fixed text: 9 characters of "varnolt: " and 2 of ": ". Change it along with
    // the words, so that one reservation still covers the line.
    line.reserve(name.size() + reason.size() + 11);
    line.append("varnolt: ").append(name).append(": ").append(reason);
    return line;
}

std::string SummaryLine(const MsaHeader& header) {
    return std::to_string(TrackCount(header)) + " tracks, " + std::to_string(SideCount(header)) + " sides, " +
           std::to_string(header.sectorsPerTrack) +
           " sectors per track: " + std::to_string(ImageBytes(header)) + " bytes.";
}

std::string HeaderRefusal(const HeaderError error, const std::size_t headerBytes) {
    // The caller must have a refusal in hand. Where asserts are compiled out, None falls through
    // to the empty string at the end.
    assert(error != HeaderError::None);
    switch (error) {
    case HeaderError::None:
        break;
    case HeaderError::NotMsa:
        return "not an MSA file.";
    case HeaderError::HeaderCutShort:
        return "header is cut short (" + std::to_string(headerBytes) + " of " +
               std::to_string(MsaHeaderSize) + " bytes)";
    }
    return "";
}

// The prefix "bad header: " is spelt out in each case but too many sectors, which is a whole
// sentence by itself. The header supplies figures only for the sides and the reversed tracks.
std::string GeometryRefusal(const GeometryError error, const MsaHeader& header) {
    assert(error != GeometryError::None);
    switch (error) {
    case GeometryError::None:
        break;
    case GeometryError::TooManySectors:
        return "Sorry, can't handle more than " + std::to_string(MaxSectorsPerTrack) + " sectors per track.";
    case GeometryError::NoSectors:
        return "bad header: 0 sectors per track";
    case GeometryError::BadSides:
        return "bad header: sides field is " + std::to_string(header.sidesField) + ", not 0 or 1";
    case GeometryError::TracksReversed:
        return "bad header: first track " + std::to_string(header.firstTrack) + " is above last track " +
               std::to_string(header.lastTrack);
    }
    return "";
}

std::string RecordFailureReason(const RecordFailure& failure, const std::uint64_t recordCount) {
    assert(failure.error != RecordError::None);
    // Built before the switch because each reason continues it. The failure's length is used only
    // for a record too long, and its offset only for a cut run.
    std::string record =
        "track record " + std::to_string(failure.record) + " of " + std::to_string(recordCount);
    switch (failure.error) {
    case RecordError::None:
        break;
    case RecordError::RecordCutShort:
        return record + " is cut short";
    case RecordError::RecordTooLong:
        return record + " is " + std::to_string(failure.length) + " bytes long, more than " +
               std::to_string(MaxTrackBytes);
    case RecordError::RunCutShort:
        return record + " ends inside a run at byte " + std::to_string(failure.offset);
    case RecordError::TrackOverflow:
        return record + " expands to more than " + std::to_string(MaxTrackBytes) + " bytes";
    }
    // An error without a case yields the record's name alone, not an empty string.
    return record;
}

// Does not compare the sizes itself: the caller decides that the track is short. The count and the
// full length come from the loop, the rest from the track.
std::string ShortTrackWarning(const RecordLoop& loop, const FinishedRecord& track) {
    return "warning: track record " + std::to_string(track.record) + " of " +
           std::to_string(loop.recordCount) + " expands to " + std::to_string(track.size) + " bytes, not " +
           std::to_string(loop.rawLength);
}

MessageStream RefusalStream(const HeaderError header, const GeometryError geometry) {
    // Either argument alone can choose the console, so an error of None in the other does no harm.
    // Two values of None give Error.
    return header == HeaderError::NotMsa || geometry == GeometryError::TooManySectors ? MessageStream::Console
                                                                                      : MessageStream::Error;
}

}  // namespace varnolt
