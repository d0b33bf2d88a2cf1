#include "track_conversion.h"

#include <cstring>
#include <string>

#include "io_layer.h"

namespace varnolt {

ExpandResult ExpandTrack(const std::span<const std::uint8_t> packed, const std::span<std::uint8_t> track) {
    const std::size_t end = packed.size();
    const std::size_t capacity = track.size();
    std::size_t in = 0;
    std::size_t out = 0;
    while (in < end) {
        // Copy the literals up to the next run marker in one piece.
        const auto* const marker =
            static_cast<const std::uint8_t*>(std::memchr(packed.data() + in, RunMarker, end - in));
        const std::size_t literalEnd =
            marker != nullptr ? static_cast<std::size_t>(marker - packed.data()) : end;
        const std::size_t literals = literalEnd - in;
        if (literals > capacity - out) {
            return {ExpandError::TrackOverflow, out, in + (capacity - out)};
        }
        std::memcpy(track.data() + out, packed.data() + in, literals);
        out += literals;
        in = literalEnd;
        if (in == end) {
            break;
        }
        if (end - in < RunItemSize) {
            return {ExpandError::RunCutShort, out, in};
        }
        const std::uint8_t value = packed[in + 1];
        const std::size_t count = ReadBigEndianWord(packed.data() + in + 2);
        if (count > capacity - out) {
            return {ExpandError::TrackOverflow, out, in};
        }
        std::memset(track.data() + out, value, count);
        out += count;
        in += RunItemSize;
    }
    return {ExpandError::None, out, in};
}

namespace {

void WarnShortTrack(const TrackConversion& conversion, const TrackOutcome& progress, const std::size_t size) {
    io::Report(conversion.inputName, "warning: track record " + std::to_string(progress.record) + " of " +
                                         std::to_string(progress.recordCount) + " expands to " +
                                         std::to_string(size) + " bytes, not " +
                                         std::to_string(RawTrackLength(conversion.header)));
}

}  // namespace

TrackOutcome ConvertTracks(const TrackConversion& conversion) {
    TrackOutcome outcome;
    outcome.recordCount = RecordCount(conversion.header);
    const std::size_t rawLength = RawTrackLength(conversion.header);
    TrackBuffers& buffers = *conversion.buffers;

    const auto fail = [&outcome](const TrackError error) {
        outcome.error = error;
        return outcome;
    };

    for (outcome.record = 1; outcome.record <= outcome.recordCount; ++outcome.record) {
        std::array<std::uint8_t, RecordLengthSize> lengthWord{};
        const io::ReadResult lengthRead = io::ReadFully(conversion.inputFd, lengthWord);
        if (lengthRead.error != 0) {
            outcome.systemError = lengthRead.error;
            return fail(TrackError::ReadFailed);
        }
        if (lengthRead.size < lengthWord.size()) {
            return fail(TrackError::CutShort);
        }
        outcome.length = ReadBigEndianWord(lengthWord.data());
        if (outcome.length > MaxTrackBytes) {
            return fail(TrackError::TooLong);
        }

        const std::span<std::uint8_t> data(buffers.input.data(), outcome.length);
        const io::ReadResult dataRead = io::ReadFully(conversion.inputFd, data);
        if (dataRead.error != 0) {
            outcome.systemError = dataRead.error;
            return fail(TrackError::ReadFailed);
        }
        if (dataRead.size < data.size()) {
            return fail(TrackError::CutShort);
        }

        std::span<const std::uint8_t> track = data;
        char letter = 'u';
        if (outcome.length != rawLength) {
            const ExpandResult expanded = ExpandTrack(data, buffers.output);
            if (expanded.error != ExpandError::None) {
                outcome.offset = expanded.offset;
                return fail(expanded.error == ExpandError::RunCutShort ? TrackError::RunCutShort
                                                                       : TrackError::TrackOverflow);
            }
            track = std::span<const std::uint8_t>(buffers.output.data(), expanded.size);
            letter = 'c';
        }

        if (const int error = io::WriteFully(conversion.outputFd, track); error != 0) {
            outcome.systemError = error;
            return fail(TrackError::WriteFailed);
        }
        outcome.bytesWritten += track.size();
        io::WriteChar(letter);
        if (track.size() != rawLength) {
            ++outcome.shortTracks;
            WarnShortTrack(conversion, outcome, track.size());
        }
    }
    outcome.record = outcome.recordCount;
    return outcome;
}

std::string DescribeTrackFailure(const TrackOutcome& outcome) {
    std::string record =
        "track record " + std::to_string(outcome.record) + " of " + std::to_string(outcome.recordCount);
    switch (outcome.error) {
    case TrackError::CutShort:
        return record + " is cut short";
    case TrackError::TooLong:
        return record + " is " + std::to_string(outcome.length) + " bytes long, more than " +
               std::to_string(MaxTrackBytes);
    case TrackError::RunCutShort:
        return record + " ends inside a run at byte " + std::to_string(outcome.offset);
    case TrackError::TrackOverflow:
        return record + " expands to more than " + std::to_string(MaxTrackBytes) + " bytes";
    case TrackError::ReadFailed:
    case TrackError::WriteFailed:
        return std::strerror(outcome.systemError);
    case TrackError::None:
        break;
    }
    return record;
}

}  // namespace varnolt
