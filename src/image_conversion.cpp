#include "image_conversion.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <span>
#include <string>

#include "console.h"
#include "texts.h"

namespace varnolt {

namespace {

// The state of one conversion. Input: buffers.input[start, end) read and not
// yet consumed, `ended` once a read has found the end of the input. Output:
// buffers.output[0, used) converted and not yet written; the tracks in it
// are buffers.pending[0, pendingCount), of which the first may be written in
// part. The limits are where the run's pieces end in each buffer.
struct Run {
    const TrackConversion& conversion;
    TrackBuffers& buffers;
    TrackOutcome& outcome;
    RecordLoop loop;
    std::size_t outputLimit = 0;
    std::size_t pendingLimit = 0;
    std::size_t start = 0;
    std::size_t end = 0;
    bool ended = false;
    std::size_t used = 0;
    std::uint64_t written = 0;  // bytes written to the output
    std::uint64_t shown = 0;    // bytes of the tracks shown: the output offset of pending[0]
    std::size_t pendingCount = 0;
};

// Writes the first `size` bytes of buffers.output, then shows the letter and
// warning of each track now written in full, in record order. On a failed
// write, the tracks before the one it failed in are shown and that one
// becomes the outcome's record.
IoError WriteOutput(Run& run, const std::size_t size) {
    assert(size <= run.used);
    const platform::WriteResult result = platform::WriteAll(
        run.conversion.output, std::span<const std::uint8_t>(run.buffers.output.data(), size));
    run.written += result.size;
    TrackOutcome& outcome = run.outcome;
    std::size_t done = 0;
    FinishedRecord* const pending = run.buffers.pending.data();
    for (; done < run.pendingCount && run.shown + pending[done].size <= run.written; ++done) {
        const FinishedRecord& track = pending[done];
        run.shown += track.size;
        console::WriteChar(track.letter);
        if (track.size != run.loop.rawLength) {
            ++outcome.shortTracks;
            console::Report(run.conversion.inputName, ShortTrackWarning(run.loop, track));
        }
    }
    outcome.bytesWritten = run.shown;
    if (result.error != 0) {
        assert(done < run.pendingCount);
        outcome.io = {IoError::WriteFailed, result.error, pending[done].record};
        return IoError::WriteFailed;
    }
    std::copy(pending + done, pending + run.pendingCount, pending);
    run.pendingCount -= done;
    std::uint8_t* const output = run.buffers.output.data();
    std::memmove(output, output + size, run.used - size);
    run.used -= size;
    return IoError::None;
}

IoError WriteAllOutput(Run& run) {
    return WriteOutput(run, run.used);
}

// Writes out everything converted when there is something and a read of a
// pipe, socket or terminal would wait: a slow writer of the input never
// holds back tracks that are ready.
IoError WriteOutBeforeWait(Run& run) {
    if (run.used == 0 && run.pendingCount == 0) {
        return IoError::None;
    }
    if (platform::InputReady(run.conversion.input)) {
        return IoError::None;
    }
    return WriteAllOutput(run);
}

// Reads until `needed` bytes of input are at buffers.input[start], or the
// input ends (`ended`), or a read fails.
IoError ReadInput(Run& run, const std::size_t needed) {
    const std::size_t left = run.end - run.start;
    assert(needed > left && needed <= MaxRecordBytes && !run.ended);
    // What is left of the input moves to the start, and what is read goes
    // after it.
    std::uint8_t* const input = run.buffers.input.data();
    std::memmove(input, input + run.start, left);
    run.start = 0;
    run.end = left;
    const std::size_t minimum = needed - left;
    platform::ReadResult got;
    if (run.conversion.inputSeekable) {
        // A file with an offset is read ahead, a piece past what the record
        // at hand lacks, and never waits.
        const std::size_t room = minimum + run.conversion.pieces.read;
        assert(run.end + room <= run.buffers.input.size());
        got = platform::ReadAtLeast(run.conversion.input, std::span<std::uint8_t>(input + run.end, room),
                                    minimum);
    } else {
        // A stream is read ahead only as far as the image surely goes,
        // since what follows belongs to whoever reads it next: the rest of
        // the record at hand (or its length word, until that is in) and a
        // length word for each record after it. That is the end of the
        // image at the last record, and never past it before.
        const std::uint64_t after = run.loop.recordCount - run.loop.record;
        const std::uint64_t surely = needed + RecordLengthSize * after - left;
        const std::size_t room =
            static_cast<std::size_t>(std::min<std::uint64_t>(surely, minimum + run.conversion.pieces.read));
        assert(room >= minimum && run.end + room <= run.buffers.input.size());
        while (got.size < minimum && got.error == 0) {
            if (const IoError error = WriteOutBeforeWait(run); error != IoError::None) {
                return error;
            }
            const platform::ReadResult one = platform::ReadAtLeast(
                run.conversion.input, std::span<std::uint8_t>(input + run.end + got.size, room - got.size),
                1);
            got.size += one.size;
            got.error = one.error;
            if (one.size == 0) {
                break;
            }
        }
    }
    run.end += got.size;
    if (got.error != 0) {
        run.outcome.io = {IoError::ReadFailed, got.error, run.loop.record};
        return IoError::ReadFailed;
    }
    run.ended = got.size < minimum;
    return IoError::None;
}

// Converts what is in the input, then makes room for more or reads more.
// A failed read or write is returned; the loop has ended when `progress`
// is done or has a failure.
IoError Step(Run& run, RecordProgress& progress) {
    std::uint8_t* const input = run.buffers.input.data();
    const std::span<const std::uint8_t> rest(input + run.start, run.end - run.start);
    progress = ConvertRecords(
        run.loop, rest, run.ended,
        std::span<std::uint8_t>(run.buffers.output.data() + run.used, run.outputLimit - run.used),
        std::span<FinishedRecord>(run.buffers.pending.data() + run.pendingCount,
                                  run.pendingLimit - run.pendingCount));
    run.start += progress.consumed;
    run.used += progress.produced;
    run.pendingCount += progress.finished;
    if (progress.done || progress.failure.error != RecordError::None) {
        return IoError::None;
    }
    const std::size_t piece = run.conversion.pieces.write;
    if (run.used >= piece) {
        return WriteOutput(run, run.used - run.used % piece);
    }
    if (run.pendingCount == run.pendingLimit) {
        return WriteAllOutput(run);
    }
    // With room for the largest track and a free report, the record at hand
    // waits only for its bytes.
    return ReadInput(run, progress.needed);
}

}  // namespace

TrackOutcome ConvertTracks(const TrackConversion& conversion) {
    TrackOutcome outcome;
    const Pieces& pieces = conversion.pieces;
    assert(pieces.read >= 1 && pieces.read <= ReadChunkBytes);
    assert(pieces.write >= 1 && pieces.write <= WriteChunkBytes);
    Run run{conversion, *conversion.buffers, outcome, StartRecordLoop(conversion.header)};
    run.outputLimit = pieces.write + MaxTrackBytes;
    run.pendingLimit = std::min(PendingTracks, pieces.write / SectorSize + 1);
    outcome.recordCount = run.loop.recordCount;

    RecordProgress progress;
    IoError error = IoError::None;
    do {
        error = Step(run, progress);
    } while (error == IoError::None && !progress.done && progress.failure.error == RecordError::None);
    // What came before the end or the failing record is written first; a
    // failure there is the one to report.
    if (error != IoError::WriteFailed && WriteAllOutput(run) == IoError::None && error == IoError::None) {
        outcome.record = progress.failure;
    }
    return outcome;
}

Pieces PiecesFor(const MsaHeader& header, const bool seekable) {
    if (ImageBytes(header) <= SmallImageBytes) {
        return {SmallReadBytes, SmallWriteBytes};
    }
    return {ReadChunkBytes, seekable ? WriteChunkBytes : StreamWriteBytes};
}

std::string DescribeTrackFailure(const TrackOutcome& outcome) {
    if (outcome.io.error != IoError::None) {
        return platform::ErrorText(outcome.io.systemError);
    }
    return RecordFailureReason(outcome.record, outcome.recordCount);
}

}  // namespace varnolt
