#include "core/track_conversion.h"

#include <bit>
#include <cassert>
#include <cstring>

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
static_assert(ShortItem % WordBytes == 0, "the word loop copies a short item in whole words");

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
                return {RecordError::TrackOverflow, out, in + (capacity - out)};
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
            return {RecordError::RunCutShort, out, in};
        }
        const std::uint8_t value = from[in + 1];
        const std::size_t count = ReadBigEndianWord(from + in + 2);
        if (count > capacity - out) {
            return {RecordError::TrackOverflow, out, in};
        }
        std::memset(to + out, value, count <= ShortItem && capacity - out >= ShortItem ? ShortItem : count);
        out += count;
        in += RunItemSize;
    }
    return {RecordError::None, out, in};
}

namespace {

// The track of a record whose bytes are all in `data`, into `track`, which
// has room for the largest track the record may give: a raw record is
// copied, any other expanded.
ExpandResult ConvertRecord(const std::span<const std::uint8_t> data, const bool raw,
                           const std::span<std::uint8_t> track) {
    if (!raw) {
        return ExpandTrack(data, track);
    }
    assert(data.size() <= track.size());
    if (!data.empty()) {  // an empty raw record comes only with 0 sectors per track
        std::memcpy(track.data(), data.data(), data.size());
    }
    return {RecordError::None, data.size(), data.size()};
}

// The bytes that the record at the start of `rest` needs in all: its length
// word until that is there, then the length word and the data.
std::size_t BytesNeeded(const std::span<const std::uint8_t> rest) {
    return RecordLengthSize + (rest.size() < RecordLengthSize ? 0 : ReadBigEndianWord(rest.data()));
}

}  // namespace

RecordLoop StartRecordLoop(const MsaHeader& header) {
    return {RecordCount(header), RawTrackLength(header), 1};
}

RecordProgress ConvertRecords(RecordLoop& loop, const std::span<const std::uint8_t> input,
                              const bool inputEnded, const std::span<std::uint8_t> output,
                              const std::span<FinishedRecord> reports) {
    assert(loop.record >= 1 && loop.record <= loop.recordCount + 1);
    assert(loop.rawLength <= MaxTrackBytes);
    RecordProgress progress;
    std::size_t in = 0;
    std::size_t out = 0;
    RecordFailure& failure = progress.failure;
    for (; loop.record <= loop.recordCount; ++loop.record) {
        const std::span<const std::uint8_t> rest = input.subspan(in);
        progress.needed = BytesNeeded(rest);
        const std::size_t length = progress.needed - RecordLengthSize;
        if (length > MaxTrackBytes) {
            failure = {RecordError::RecordTooLong, loop.record, length, 0};
            break;
        }
        if (rest.size() < progress.needed) {
            if (inputEnded) {
                failure = {RecordError::RecordCutShort, loop.record, length, 0};
            }
            break;
        }
        const bool raw = length == loop.rawLength;
        const std::size_t largest = raw ? length : MaxTrackBytes;
        if (progress.finished == reports.size() || output.size() - out < largest) {
            break;
        }
        const ExpandResult track =
            ConvertRecord(rest.subspan(RecordLengthSize, length), raw, output.subspan(out, largest));
        if (track.error != RecordError::None) {
            failure = {track.error, loop.record, length, track.offset};
            break;
        }
        assert(track.size <= largest);
        reports[progress.finished++] = {loop.record, static_cast<std::uint32_t>(track.size), raw ? 'u' : 'c'};
        in += progress.needed;
        out += track.size;
    }
    progress.consumed = in;
    progress.produced = out;
    progress.done = loop.record > loop.recordCount;
    if (progress.done || failure.error != RecordError::None) {
        progress.needed = 0;
    }
    assert(progress.consumed <= input.size() && progress.produced <= output.size());
    assert(progress.finished <= reports.size());
    assert(progress.done || failure.error != RecordError::None || progress.needed > 0);
    return progress;
}

}  // namespace varnolt
