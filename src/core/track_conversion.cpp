// The expander and the streaming record loop.
#include "core/track_conversion.h"

#include <bit>
#include <cassert>
#include <cstring>

#include "core/msa_format.h"

namespace varnolt {

namespace {

// Literal spans are copied and searched for the next marker a word at a
// time while the record and the track have a word left, the word stored
// whole: its bytes past the marker are written over by the run. Runs this
// short are the common case (an escaped 0xE5, a few zeros in program code),
// and are filled ShortRun bytes at once where the track has room.
constexpr std::size_t WordBytes = sizeof(std::uint64_t);
constexpr std::size_t ShortRun = 16;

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
        // The literals up to the next run marker.
        while (end - in >= WordBytes && capacity - out >= WordBytes) {
            std::uint64_t word = 0;
            std::memcpy(&word, from + in, WordBytes);
            std::memcpy(to + out, &word, WordBytes);
            const std::size_t literals = FirstMarker(word);
            in += literals;
            out += literals;
            if (literals < WordBytes) {
                break;
            }
        }
        while (in < end && from[in] != RunMarker) {
            if (out == capacity) {
                return {VARNOLT_E_TRACK_OVERFLOW, in, out};
            }
            to[out++] = from[in++];
        }
        if (in == end) {
            break;
        }

        if (end - in < RunItemSize) {
            return {VARNOLT_E_RUN_CUT_SHORT, in, out};
        }
        const std::uint8_t value = from[in + 1];
        const std::size_t count = ReadBigEndianWord(from + in + 2);
        if (count > capacity - out) {
            return {VARNOLT_E_TRACK_OVERFLOW, in, out};
        }
        std::memset(to + out, value, count <= ShortRun && capacity - out >= ShortRun ? ShortRun : count);
        out += count;
        in += RunItemSize;
    }
    return {VARNOLT_OK, in, out};
}

}  // namespace varnolt

using namespace varnolt;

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
    return {VARNOLT_OK, data.size(), data.size()};
}

// The bytes that the record at the start of `rest` needs in all: its length
// word until that is there, then the length word and the data.
std::size_t BytesNeeded(const std::span<const std::uint8_t> rest) {
    return RecordLengthSize + (rest.size() < RecordLengthSize ? 0 : ReadBigEndianWord(rest.data()));
}

}  // namespace

extern "C" {

varnolt_record_loop varnolt_start_records(const varnolt_header* const header) {
    return {static_cast<std::uint32_t>(varnolt_record_count(header)), varnolt_full_track_bytes(header), 1};
}

varnolt_progress varnolt_convert_records(varnolt_record_loop* const loop, const uint8_t* const input,
                                         const size_t input_size, const bool input_ended,
                                         uint8_t* const output, const size_t output_room,
                                         varnolt_track* const reports, const size_t report_room) {
    assert(loop->record >= 1 && loop->record - 1 <= loop->record_count);
    assert(loop->full_size <= MaxTrackBytes);
    varnolt_progress progress{};
    std::size_t in = 0;
    std::size_t out = 0;
    for (; loop->record <= loop->record_count; ++loop->record) {
        const std::span<const std::uint8_t> rest(input + in, input_size - in);
        progress.needed = BytesNeeded(rest);
        const auto length = static_cast<std::uint32_t>(progress.needed - RecordLengthSize);
        const varnolt_record_fault fault{loop->record, loop->record_count, length, 0};
        if (length > MaxTrackBytes) {
            progress.failure = RecordRefusal(VARNOLT_E_RECORD_TOO_LONG, fault);
            break;
        }
        if (rest.size() < progress.needed) {
            if (input_ended) {
                progress.failure = RecordRefusal(VARNOLT_E_RECORD_CUT_SHORT, fault);
            }
            break;
        }
        const bool raw = length == loop->full_size;
        const std::size_t largest = raw ? length : MaxTrackBytes;
        if (progress.finished == report_room || output_room - out < largest) {
            break;
        }
        const ExpandResult track = ConvertRecord(rest.subspan(RecordLengthSize, length), raw,
                                                 std::span<std::uint8_t>(output + out, largest));
        if (track.error != VARNOLT_OK) {
            progress.failure = RecordRefusal(track.error, {fault.record, fault.record_count, length,
                                                           static_cast<std::uint32_t>(track.taken)});
            break;
        }
        assert(track.size <= largest);
        reports[progress.finished++] = {loop->record, loop->record_count,
                                        static_cast<std::uint32_t>(track.size), loop->full_size,
                                        raw ? 'u' : 'c'};
        in += progress.needed;
        out += track.size;
    }
    progress.consumed = in;
    progress.produced = out;
    progress.done = loop->record > loop->record_count;
    if (progress.done || progress.failure.error != VARNOLT_OK) {
        progress.needed = 0;
    }
    assert(progress.consumed <= input_size && progress.produced <= output_room);
    assert(progress.finished <= report_room);
    assert(progress.done || progress.failure.error != VARNOLT_OK || progress.needed > 0);
    return progress;
}

}  // extern "C"
