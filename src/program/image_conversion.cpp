#include "program/image_conversion.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <span>
#include <string>

#include "texts/texts.h"

namespace varnolt {

namespace {

// The state of one conversion. Input: buffers.input[start, end) read and not
// yet consumed, `ended` once a read has found the end of the input. Output:
// buffers.output[0, used) converted and not yet written; the tracks in it
// are buffers.pending[0, pendingCount), of which the first may be written in
// part. The limits are where the conversion's I/O sizes end in each buffer.
struct LoopState {
    const ImageConversion& conversion;
    TrackBuffers& buffers;
    TrackOutcome& outcome;
    varnolt_record_loop loop;
    std::size_t outputLimit = 0;
    std::size_t pendingLimit = 0;
    std::size_t start = 0;
    std::size_t end = 0;
    bool ended = false;
    std::size_t used = 0;
    std::uint64_t written = 0;  // bytes written to the output
    std::uint64_t told = 0;     // bytes of the tracks told: the output offset of pending[0]
    std::size_t pendingCount = 0;
};

// Writes the first `size` bytes of buffers.output, then tells the listener
// of each track now written in full, in record order. On a failed
// write, the tracks before the one it failed in are told and that one is
// the failed write's record.
IoError WriteOutput(LoopState& state, const std::size_t size) {
    assert(size <= state.used);
    const platform::WriteResult result = platform::WriteToSink(
        state.conversion.output, std::span<const std::uint8_t>(state.buffers.output.data(), size));
    state.written += result.size;
    TrackOutcome& outcome = state.outcome;
    std::size_t done = 0;
    varnolt_track* const pending = state.buffers.pending.data();
    for (; done < state.pendingCount && state.told + pending[done].size <= state.written; ++done) {
        const varnolt_track& track = pending[done];
        state.told += track.size;
        if (track.size != track.full_size) {
            ++outcome.shortTracks;
        }
        const TrackListener& listener = state.conversion.trackWritten;
        if (listener.call != nullptr) {
            listener.call(listener.context, track);
        }
    }
    outcome.bytesWritten = state.told;
    if (result.error != 0) {
        assert(done < state.pendingCount);
        outcome.io = {IoError::WriteFailed, result.error, pending[done].record};
        return IoError::WriteFailed;
    }
    std::copy(pending + done, pending + state.pendingCount, pending);
    state.pendingCount -= done;
    std::uint8_t* const output = state.buffers.output.data();
    std::memmove(output, output + size, state.used - size);
    state.used -= size;
    return IoError::None;
}

IoError WriteAllOutput(LoopState& state) {
    return WriteOutput(state, state.used);
}

// Writes out everything converted when there is something and a read of a
// pipe, socket or terminal would wait: a slow writer of the input never
// holds back tracks that are ready.
IoError WriteOutBeforeWait(LoopState& state) {
    if (state.used == 0 && state.pendingCount == 0) {
        return IoError::None;
    }
    if (platform::InputReady(state.conversion.input)) {
        return IoError::None;
    }
    return WriteAllOutput(state);
}

// A file with an offset: reads at least `minimum` bytes into `room`, and
// up to a piece past them, unless the file ends. Never waits.
platform::ReadResult ReadFromFile(const LoopState& state, const std::span<std::uint8_t> room,
                                  const std::size_t minimum) {
    assert(minimum + state.conversion.ioSizes.read <= room.size());
    return platform::ReadAtLeast(state.conversion.input, room.first(minimum + state.conversion.ioSizes.read),
                                 minimum);
}

// A pipe, socket or terminal: reads into `room` at least the bytes that the
// record at hand lacks (`needed` in all, its length word until that is in,
// of which `left` are in), unless the stream ends, and no further than the
// image surely goes, since what follows belongs to whoever reads it next:
// the rest of the record at hand and a length word for each record after
// it. That is the end of the image at the last record, and never past it
// before. What is converted is written out before a read that would wait;
// when that write fails, the outcome says so and nothing more is read.
platform::ReadResult ReadFromStream(LoopState& state, const std::span<std::uint8_t> room,
                                    const std::size_t needed, const std::size_t left) {
    const std::size_t minimum = needed - left;
    const std::uint64_t after = state.loop.record_count - state.loop.record;
    const std::uint64_t surely = needed + VARNOLT_RECORD_LENGTH_BYTES * after - left;
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(surely, minimum + state.conversion.ioSizes.read));
    assert(size >= minimum && size <= room.size());
    platform::ReadResult got;
    while (got.size < minimum && got.error == 0) {
        if (WriteOutBeforeWait(state) != IoError::None) {
            return got;
        }
        const platform::ReadResult one =
            platform::ReadAtLeast(state.conversion.input, room.subspan(got.size, size - got.size), 1);
        got.size += one.size;
        got.error = one.error;
        if (one.size == 0) {
            break;
        }
    }
    return got;
}

// Reads until `needed` bytes of input are at buffers.input[start], or the
// input ends (`ended`), or a read or a write before it fails.
IoError ReadInput(LoopState& state, const std::size_t needed) {
    const std::size_t left = state.end - state.start;
    assert(needed > left && needed <= MaxRecordBytes && !state.ended);
    // What is left of the input moves to the start, and what is read goes
    // after it.
    std::uint8_t* const input = state.buffers.input.data();
    std::memmove(input, input + state.start, left);
    state.start = 0;
    state.end = left;
    const std::span<std::uint8_t> room(input + left, state.buffers.input.size() - left);
    const std::size_t minimum = needed - left;
    const platform::ReadResult got = state.conversion.inputSeekable
                                         ? ReadFromFile(state, room, minimum)
                                         : ReadFromStream(state, room, needed, left);
    state.end += got.size;
    if (state.outcome.io.error != IoError::None) {
        return state.outcome.io.error;  // the write before a read
    }
    if (got.error != 0) {
        state.outcome.io = {IoError::ReadFailed, got.error, state.loop.record};
        return IoError::ReadFailed;
    }
    state.ended = got.size < minimum;
    return IoError::None;
}

// Converts what is in the input, then makes room for more or reads more.
// A failed read or write is returned; the loop has ended when `progress`
// is done or has a failure.
IoError AdvanceLoop(LoopState& state, varnolt_progress& progress) {
    progress = varnolt_convert_records(
        &state.loop, state.buffers.input.data() + state.start, state.end - state.start, state.ended,
        state.buffers.output.data() + state.used, state.outputLimit - state.used,
        state.buffers.pending.data() + state.pendingCount, state.pendingLimit - state.pendingCount);
    state.start += progress.consumed;
    state.used += progress.produced;
    state.pendingCount += progress.finished;
    if (progress.done || progress.failure.error != VARNOLT_OK) {
        return IoError::None;
    }
    const std::size_t piece = state.conversion.ioSizes.write;
    if (state.used >= piece) {
        return WriteOutput(state, state.used - state.used % piece);
    }
    if (state.pendingCount == state.pendingLimit) {
        return WriteAllOutput(state);
    }
    // With room for the largest track and a free report, the record at hand
    // waits only for its bytes.
    return ReadInput(state, progress.needed);
}

}  // namespace

TrackOutcome ConvertTracks(const ImageConversion& conversion) {
    TrackOutcome outcome;
    const IoSizes& sizes = conversion.ioSizes;
    assert(sizes.read >= 1 && sizes.read <= ReadChunkBytes);
    assert(sizes.write >= 1 && sizes.write <= WriteChunkBytes);
    LoopState state{conversion, *conversion.buffers, outcome, varnolt_start_records(&conversion.header)};
    state.outputLimit = sizes.write + VARNOLT_MAX_TRACK_BYTES;
    state.pendingLimit = std::min(PendingTracks, sizes.write / VARNOLT_SECTOR_BYTES + 1);
    outcome.recordCount = state.loop.record_count;

    varnolt_progress progress{};
    IoError error = IoError::None;
    do {
        error = AdvanceLoop(state, progress);
    } while (error == IoError::None && !progress.done && progress.failure.error == VARNOLT_OK);
    // What came before the end or the failing record is written first; a
    // failure there is the one to report.
    if (error != IoError::WriteFailed && WriteAllOutput(state) == IoError::None && error == IoError::None) {
        outcome.record = progress.failure;
        if (progress.done && progress.failure.error == VARNOLT_OK) {
            outcome.readPast = state.end - state.start;
            assert(conversion.inputSeekable || outcome.readPast == 0);
        }
    }
    return outcome;
}

IoSizes IoSizesFor(const varnolt_header& header, const bool seekable) {
    if (varnolt_image_bytes(&header) <= SmallImageBytes) {
        return {SmallReadBytes, SmallWriteBytes};
    }
    return {ReadChunkBytes, seekable ? WriteChunkBytes : StreamWriteBytes};
}

std::string DescribeTrackFailure(const TrackOutcome& outcome) {
    if (outcome.io.error != IoError::None) {
        return platform::ErrorText(outcome.io.systemError);
    }
    return RefusalText(outcome.record);
}

}  // namespace varnolt
