#include "track_conversion.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "console.h"

namespace varnolt {

namespace {

// Literal spans and runs this short are the common case in packed tracks (an
// escaped 0xE5, a few zeros in program code), and a call to memchr, memcpy
// or memset costs more than their bytes do. Where the record and the track
// have room for it, ShortItem bytes are copied (or filled) whatever the
// item's length, a word at a time, and the bytes past the item are written
// over by the next one.
constexpr std::size_t ShortItem = 16;
constexpr std::size_t WordBytes = sizeof(std::uint64_t);

// The place of the first run marker among the eight bytes of `word`, in the
// order they had in memory, or 8 when there is none. A byte is a marker when
// it is zero after XOR with the marker; the sum flags, exactly, the bytes
// that are not zero.
std::size_t FirstMarker(const std::uint64_t word) {
    constexpr std::uint64_t Ones = 0x0101010101010101;
    constexpr std::uint64_t Low7 = Ones * 0x7F;
    const std::uint64_t x = word ^ (Ones * RunMarker);
    const std::uint64_t markers = ~(((x & Low7) + Low7) | x | Low7);
    if (markers == 0) {
        return WordBytes;
    }
    const int bit =
        std::endian::native == std::endian::little ? std::countr_zero(markers) : std::countl_zero(markers);
    return static_cast<std::size_t>(bit) / 8;
}

}  // namespace

ExpandResult ExpandTrack(const std::span<const std::uint8_t> packed, const std::span<std::uint8_t> track) {
    const std::uint8_t* const from = packed.data();
    std::uint8_t* const to = track.data();
    const std::size_t end = packed.size();
    const std::size_t capacity = track.size();
    std::size_t in = 0;
    std::size_t out = 0;
    while (in < end) {
        // The literals up to the next run marker: the first ShortItem bytes
        // a word at a time, the rest of a longer span by memchr and memcpy.
        std::size_t literals = 0;
        bool found = false;
        if (end - in >= ShortItem && capacity - out >= ShortItem) {
            while (literals < ShortItem && !found) {
                std::uint64_t word = 0;
                std::memcpy(&word, from + in + literals, WordBytes);
                std::memcpy(to + out + literals, &word, WordBytes);
                const std::size_t marker = FirstMarker(word);
                found = marker < WordBytes;
                literals += marker;
            }
        }
        if (!found) {
            const auto* const marker = static_cast<const std::uint8_t*>(
                std::memchr(from + in + literals, RunMarker, end - in - literals));
            const std::size_t literalEnd = marker != nullptr ? static_cast<std::size_t>(marker - from) : end;
            if (literalEnd - in > capacity - out) {
                return {ExpandError::TrackOverflow, out, in + (capacity - out)};
            }
            std::memcpy(to + out + literals, from + in + literals, literalEnd - in - literals);
            literals = literalEnd - in;
        }
        out += literals;
        in += literals;
        if (in == end) {
            break;
        }

        if (end - in < RunItemSize) {
            return {ExpandError::RunCutShort, out, in};
        }
        const std::uint8_t value = from[in + 1];
        const std::size_t count = ReadBigEndianWord(from + in + 2);
        if (count > capacity - out) {
            return {ExpandError::TrackOverflow, out, in};
        }
        std::memset(to + out, value, count <= ShortItem && capacity - out >= ShortItem ? ShortItem : count);
        out += count;
        in += RunItemSize;
    }
    return {ExpandError::None, out, in};
}

namespace {

// A converted track not yet written in full.
struct PendingTrack {
    std::uint64_t record = 0;
    std::size_t length = 0;  // the record's length word
    std::size_t size = 0;    // the track's bytes
    std::uint64_t end = 0;   // the output offset just after the track
    char letter = 'u';
};

// The state of one conversion. Input: [start, end) of buffers.input not yet
// used. Output: buffers.output[0, used) not yet written; the tracks in it,
// the first of which may be written in part, are pending[0, pendingCount).
struct Run {
    const TrackConversion& conversion;
    TrackBuffers& buffers;
    TrackOutcome& outcome;
    std::size_t rawLength = 0;
    bool readsMayWait = false;
    std::size_t start = 0;
    std::size_t end = 0;
    std::uint64_t readOffset = 0;  // the input's file offset after buffers.input[end - 1]
    std::size_t used = 0;
    std::uint64_t written = 0;   // bytes written to the output
    std::uint64_t appended = 0;  // bytes put in buffers.output
    std::size_t pendingCount = 0;
    std::array<PendingTrack, PendingTracks> pending{};
};

void WarnShortTrack(const TrackConversion& conversion, const TrackOutcome& progress, const std::size_t size) {
    console::Report(conversion.inputName, "warning: track record " + std::to_string(progress.record) +
                                              " of " + std::to_string(progress.recordCount) + " expands to " +
                                              std::to_string(size) + " bytes, not " +
                                              std::to_string(RawTrackLength(conversion.header)));
}

// Writes the first `size` bytes of buffers.output, then shows the letter and
// warning of each track now written in full, in record order. On a failed
// write, the tracks before the one it failed in are shown and that one
// becomes the outcome's record.
TrackError WriteOutput(Run& run, const std::size_t size) {
    const platform::WriteResult result = platform::WriteAll(
        run.conversion.output, std::span<const std::uint8_t>(run.buffers.output.data(), size));
    run.written += result.size;
    TrackOutcome& outcome = run.outcome;
    std::size_t done = 0;
    for (; done < run.pendingCount && run.pending[done].end <= run.written; ++done) {
        const PendingTrack& track = run.pending[done];
        outcome.record = track.record;
        outcome.length = track.length;
        outcome.bytesWritten += track.size;
        console::WriteChar(track.letter);
        if (track.size != run.rawLength) {
            ++outcome.shortTracks;
            WarnShortTrack(run.conversion, outcome, track.size);
        }
    }
    if (result.error != 0) {
        outcome.record = run.pending[done].record;
        outcome.length = run.pending[done].length;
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

// Makes sure that `size` bytes of input are at buffers.input[start].
TrackError NeedInput(Run& run, const std::size_t size) {
    if (run.end - run.start >= size) {
        return TrackError::None;
    }
    // A read that may wait for its writer finds everything so far written.
    if (run.readsMayWait) {
        if (const TrackError error = WriteAllOutput(run); error != TrackError::None) {
            return error;
        }
    }
    // Keep what is left of the input at its file offset's alignment, so that
    // what is read next lands aligned too.
    std::uint8_t* const input = run.buffers.input.data();
    const std::size_t left = run.end - run.start;
    const auto to = static_cast<std::size_t>((run.readOffset - left) % ReadAlignment);
    std::memmove(input + to, input + run.start, left);
    run.start = to;
    run.end = to + left;
    const platform::ReadResult got = platform::ReadAtLeast(
        run.conversion.input, std::span<std::uint8_t>(input + run.end, run.buffers.input.size() - run.end),
        size - left);
    run.end += got.size;
    run.readOffset += got.size;
    if (got.error != 0) {
        run.outcome.systemError = got.error;
        return TrackError::ReadFailed;
    }
    return run.end - run.start < size ? TrackError::CutShort : TrackError::None;
}

// Converts record `record`, which starts at buffers.input[start], into a
// pending track.
TrackError ConvertRecord(Run& run, const std::uint64_t record) {
    TrackOutcome& outcome = run.outcome;
    if (const TrackError error = NeedInput(run, RecordLengthSize); error != TrackError::None) {
        return error;
    }
    const std::size_t length = ReadBigEndianWord(run.buffers.input.data() + run.start);
    outcome.length = length;
    if (length > MaxTrackBytes) {
        return TrackError::TooLong;
    }
    if (const TrackError error = NeedInput(run, RecordLengthSize + length); error != TrackError::None) {
        return error;
    }
    const std::span<const std::uint8_t> data(run.buffers.input.data() + run.start + RecordLengthSize, length);
    std::uint8_t* const track = run.buffers.output.data() + run.used;
    std::size_t size = length;
    char letter = 'u';
    if (length == run.rawLength) {
        std::memcpy(track, data.data(), length);
    } else {
        const ExpandResult expanded = ExpandTrack(data, std::span<std::uint8_t>(track, MaxTrackBytes));
        if (expanded.error != ExpandError::None) {
            outcome.offset = expanded.offset;
            return expanded.error == ExpandError::RunCutShort ? TrackError::RunCutShort
                                                              : TrackError::TrackOverflow;
        }
        size = expanded.size;
        letter = 'c';
    }
    run.start += RecordLengthSize + length;
    run.used += size;
    run.appended += size;
    run.pending[run.pendingCount++] = {record, length, size, run.appended, letter};
    if (run.used >= WriteChunkBytes) {
        return WriteOutput(run, WriteChunkBytes);
    }
    return run.pendingCount == PendingTracks ? WriteAllOutput(run) : TrackError::None;
}

}  // namespace

TrackOutcome ConvertTracks(const TrackConversion& conversion) {
    TrackOutcome outcome;
    outcome.recordCount = RecordCount(conversion.header);
    Run run{conversion, *conversion.buffers, outcome};
    run.rawLength = RawTrackLength(conversion.header);
    run.readsMayWait = !conversion.inputSeekable;
    run.readOffset = conversion.inputOffset;

    for (std::uint64_t record = 1; record <= outcome.recordCount; ++record) {
        if (const TrackError error = ConvertRecord(run, record); error != TrackError::None) {
            // What came before the failing record is written first; a failure
            // there is the one to report.
            if (error != TrackError::WriteFailed) {
                const std::size_t length = outcome.length;
                if (const TrackError earlier = WriteAllOutput(run); earlier != TrackError::None) {
                    outcome.error = earlier;
                    return outcome;
                }
                outcome.record = record;
                outcome.length = length;
            }
            outcome.error = error;
            return outcome;
        }
    }
    if (const TrackError error = WriteAllOutput(run); error != TrackError::None) {
        outcome.error = error;
        return outcome;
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
        return platform::ErrorText(outcome.systemError);
    case TrackError::None:
        break;
    }
    return record;
}

}  // namespace varnolt
