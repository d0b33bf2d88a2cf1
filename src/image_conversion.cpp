#include "image_conversion.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <span>
#include <string>

#include "console.h"

namespace varnolt {

namespace {

// The state of one conversion. Input: buffers.input[start, end) read and not
// yet consumed, `ended` once a read has found the end of the input. Output:
// buffers.output[0, used) converted and not yet written; the tracks in it
// are pending[0, pendingCount), of which the first may be written in part.
struct Run {
    const TrackConversion& conversion;
    TrackBuffers& buffers;
    TrackOutcome& outcome;
    RecordLoop loop;
    std::size_t start = 0;
    std::size_t end = 0;
    bool ended = false;
    std::uint64_t readOffset = 0;  // the input's file offset after buffers.input[end - 1]
    std::size_t used = 0;
    std::uint64_t written = 0;  // bytes written to the output
    std::uint64_t shown = 0;    // bytes of the tracks shown: the output offset of pending[0]
    std::size_t pendingCount = 0;
    std::array<FinishedRecord, PendingTracks> pending{};
};

TrackError FromRecordError(const RecordError error) {
    switch (error) {
    case RecordError::None:
        break;
    case RecordError::CutShort:
        return TrackError::CutShort;
    case RecordError::TooLong:
        return TrackError::TooLong;
    case RecordError::RunCutShort:
        return TrackError::RunCutShort;
    case RecordError::TrackOverflow:
        return TrackError::TrackOverflow;
    }
    return TrackError::None;
}

void WarnShortTrack(const Run& run, const FinishedRecord& track) {
    console::Report(run.conversion.inputName, "warning: track record " + std::to_string(track.record) +
                                                  " of " + std::to_string(run.loop.recordCount) +
                                                  " expands to " + std::to_string(track.size) +
                                                  " bytes, not " + std::to_string(run.loop.rawLength));
}

// Writes the first `size` bytes of buffers.output, then shows the letter and
// warning of each track now written in full, in record order. On a failed
// write, the tracks before the one it failed in are shown and that one
// becomes the outcome's record.
TrackError WriteOutput(Run& run, const std::size_t size) {
    assert(size <= run.used);
    const platform::WriteResult result = platform::WriteAll(
        run.conversion.output, std::span<const std::uint8_t>(run.buffers.output.data(), size));
    run.written += result.size;
    TrackOutcome& outcome = run.outcome;
    std::size_t done = 0;
    for (; done < run.pendingCount && run.shown + run.pending[done].size <= run.written; ++done) {
        const FinishedRecord& track = run.pending[done];
        run.shown += track.size;
        console::WriteChar(track.letter);
        if (track.size != run.loop.rawLength) {
            ++outcome.shortTracks;
            WarnShortTrack(run, track);
        }
    }
    outcome.bytesWritten = run.shown;
    if (result.error != 0) {
        assert(done < run.pendingCount);
        outcome.record = run.pending[done].record;
        outcome.systemError = result.error;
        return TrackError::WriteFailed;
    }
    std::copy(run.pending.begin() + static_cast<std::ptrdiff_t>(done),
              run.pending.begin() + static_cast<std::ptrdiff_t>(run.pendingCount), run.pending.begin());
    run.pendingCount -= done;
    std::uint8_t* const output = run.buffers.output.data();
    std::memmove(output, output + size, run.used - size);
    run.used -= size;
    return TrackError::None;
}

TrackError WriteAllOutput(Run& run) {
    return WriteOutput(run, run.used);
}

// Reads until `needed` bytes of input are at buffers.input[start], or the
// input ends (`ended`), or a read fails.
TrackError ReadInput(Run& run, const std::size_t needed) {
    const std::size_t left = run.end - run.start;
    assert(needed > left && needed <= MaxRecordBytes && !run.ended);
    // A read that may wait for its writer finds everything so far written.
    if (!run.conversion.inputSeekable) {
        if (const TrackError error = WriteAllOutput(run); error != TrackError::None) {
            return error;
        }
    }
    // Keep what is left of the input at its file offset's alignment, so that
    // what is read next lands aligned too.
    std::uint8_t* const input = run.buffers.input.data();
    const auto to = static_cast<std::size_t>((run.readOffset - left) % ReadAlignment);
    std::memmove(input + to, input + run.start, left);
    run.start = to;
    run.end = to + left;
    // A file with an offset is read ahead; a stream only up to the end of the
    // record at hand, since what follows belongs to whoever reads it next.
    const std::size_t minimum = needed - left;
    const std::size_t room = run.conversion.inputSeekable ? run.buffers.input.size() - run.end : minimum;
    assert(room >= minimum && run.end + room <= run.buffers.input.size());
    const platform::ReadResult got =
        platform::ReadAtLeast(run.conversion.input, std::span<std::uint8_t>(input + run.end, room), minimum);
    run.end += got.size;
    run.readOffset += got.size;
    if (got.error != 0) {
        run.outcome.systemError = got.error;
        return TrackError::ReadFailed;
    }
    run.ended = got.size < minimum;
    return TrackError::None;
}

// Converts what is in the input, then makes room for more or reads more.
// None while there is more to do; on the end of the loop, `done` is set.
TrackError Step(Run& run, RecordProgress& progress) {
    std::uint8_t* const input = run.buffers.input.data();
    progress = ConvertRecords(
        run.loop, std::span<const std::uint8_t>(input + run.start, run.end - run.start), run.ended,
        std::span<std::uint8_t>(run.buffers.output.data() + run.used, run.buffers.output.size() - run.used),
        std::span<FinishedRecord>(run.pending.data() + run.pendingCount, PendingTracks - run.pendingCount));
    run.start += progress.consumed;
    run.used += progress.produced;
    run.pendingCount += progress.finished;
    if (progress.error != RecordError::None) {
        return FromRecordError(progress.error);
    }
    if (progress.done) {
        return TrackError::None;
    }
    if (run.used >= WriteChunkBytes) {
        return WriteOutput(run, WriteChunkBytes);
    }
    if (run.pendingCount == PendingTracks) {
        return WriteAllOutput(run);
    }
    // With room for the largest track and a free report, the record at hand
    // waits only for its bytes.
    return ReadInput(run, progress.needed);
}

}  // namespace

TrackOutcome ConvertTracks(const TrackConversion& conversion) {
    TrackOutcome outcome;
    Run run{conversion, *conversion.buffers, outcome, StartRecordLoop(conversion.header)};
    run.readOffset = conversion.inputOffset;
    outcome.recordCount = run.loop.recordCount;

    RecordProgress progress;
    TrackError error = TrackError::None;
    do {
        error = Step(run, progress);
    } while (error == TrackError::None && !progress.done);
    if (error == TrackError::WriteFailed) {
        outcome.error = error;
        return outcome;
    }
    // What came before the end or the failing record is written first; a
    // failure there is the one to report.
    if (const TrackError earlier = WriteAllOutput(run); earlier != TrackError::None) {
        outcome.error = earlier;
        return outcome;
    }
    outcome.error = error;
    if (error == TrackError::None) {
        outcome.record = outcome.recordCount;
    } else {
        outcome.record = run.loop.record;
        outcome.length = progress.length;
        outcome.offset = progress.offset;
    }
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
        return platform::ErrorText(outcome.systemError);
    case TrackError::None:
        break;
    }
    return record;
}

}  // namespace varnolt
