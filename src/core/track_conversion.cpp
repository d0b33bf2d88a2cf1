// The expander and the streaming record loop.
#include "track_conversion.h"

#include <assert.h>
#include <string.h>

#include "copy_bytes.h"
#include "msa_format.h"

namespace varnolt {

namespace {

// Literal spans this short are the common case in packed tracks (an
// escaped 0xE5, a few zeros in program code), and a call to memcpy or
// memset costs more than their bytes do. Where the record and the track
// have room for it, ShortItem bytes are copied (or filled) whatever the
// item's length, a word at a time, and the bytes past the item are written
// over by the next one. A longer span is searched for its end four words at
// a time and copied with memcpy.
constexpr size_t ShortItem = 16;
constexpr size_t WordBytes = sizeof(uint64_t);
static_assert(ShortItem % WordBytes == 0, "the word loop copies a short item in whole words");

// Thumb-1 cores (ARMv6-M: the Cortex-M0 and M0+ of many a floppy
// emulator's board) have no vectors and slow 64-bit words: there the word
// and vector search below would cost more flash than it saves time, and a
// plain byte loop finds the end of a span.
#if !(defined(__thumb__) && !defined(__thumb2__))
// A byte of 0x80 in place of each run marker among the eight bytes of
// `word`, 0 elsewhere. A byte is a marker when it is zero after XOR with
// the marker; the sum flags, exactly, the bytes that are not zero.
uint64_t Markers(const uint64_t word) {
    constexpr uint64_t Ones = 0x0101010101010101;
    constexpr uint64_t Low7 = Ones * 0x7F;
    const uint64_t x = word ^ (Ones * RunMarker);
    return ~(((x & Low7) + Low7) | x | Low7);
}

uint64_t LoadWord(const uint8_t* const bytes) {
    uint64_t word = 0;
    memcpy(&word, bytes, WordBytes);
    return word;
}

// The place of the first marker flagged by `markers` (a nonzero byte for
// each) among the eight bytes of a word, in the order they had in memory.
size_t FirstFlagged(const uint64_t markers) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const int bit = __builtin_clzll(markers);
#else
    const int bit = __builtin_ctzll(markers);
#endif
    return static_cast<size_t>(bit) / 8;
}

// The place of the first run marker among the eight bytes of `word`, in the
// order they had in memory, or 8 when there is none.
size_t FirstMarker(const uint64_t word) {
    const uint64_t markers = Markers(word);
    return markers == 0 ? WordBytes : FirstFlagged(markers);
}

#if defined(__GNUC__) && (defined(__SSE2__) || defined(__ARM_NEON))
// Where the processor compares 16 bytes at once, spans are searched that
// many at a time, and long ones 64 at a time, as the C library's memchr
// does.
using Vector = uint8_t __attribute__((vector_size(16)));
constexpr size_t Step = sizeof(Vector);

// The bytes at `bytes` that are markers, as 0xFF, in two words.
struct Flags {
    uint64_t low;
    uint64_t high;
};
Flags MarkersOf(const uint8_t* const bytes) {
    constexpr Vector Marker = {RunMarker, RunMarker, RunMarker, RunMarker, RunMarker, RunMarker,
                               RunMarker, RunMarker, RunMarker, RunMarker, RunMarker, RunMarker,
                               RunMarker, RunMarker, RunMarker, RunMarker};
    Vector v;
    memcpy(&v, bytes, Step);
    const auto equal = v == Marker;
    Flags flags{};
    memcpy(&flags, &equal, sizeof flags);
    return flags;
}

Vector Equal(const uint8_t* const bytes) {
    constexpr Vector Marker = {RunMarker, RunMarker, RunMarker, RunMarker, RunMarker, RunMarker,
                               RunMarker, RunMarker, RunMarker, RunMarker, RunMarker, RunMarker,
                               RunMarker, RunMarker, RunMarker, RunMarker};
    Vector v;
    memcpy(&v, bytes, Step);
    const auto equal = v == Marker;
    memcpy(&v, &equal, Step);
    return v;
}

// The four vectors compared at once, and tested once.
bool BlockHasMarker(const uint8_t* const bytes) {
    const Vector any = Equal(bytes) | Equal(bytes + Step) | Equal(bytes + 2 * Step) | Equal(bytes + 3 * Step);
    Flags flags{};
    memcpy(&flags, &any, sizeof flags);
    return (flags.low | flags.high) != 0;
}

// The place of the first marker among the Step bytes at `bytes`, or Step.
size_t FirstMarkerOfStep(const uint8_t* const bytes) {
    const Flags flags = MarkersOf(bytes);
    if (flags.low != 0) {
        return FirstFlagged(flags.low);
    }
    return flags.high != 0 ? WordBytes + FirstFlagged(flags.high) : Step;
}
#else
bool BlockHasMarker(const uint8_t* const bytes) {
    return (Markers(LoadWord(bytes)) | Markers(LoadWord(bytes + WordBytes)) |
            Markers(LoadWord(bytes + 2 * WordBytes)) | Markers(LoadWord(bytes + 3 * WordBytes))) != 0;
}

constexpr size_t Step = WordBytes;

size_t FirstMarkerOfStep(const uint8_t* const bytes) {
    return FirstMarker(LoadWord(bytes));
}
#endif
constexpr size_t Block = 4 * Step;

// The place of the first run marker in bytes[at, end), or `end`.
size_t FindMarker(const uint8_t* const bytes, size_t at, const size_t end) {
    while (end - at >= Block && !BlockHasMarker(bytes + at)) {
        at += Block;
    }
    while (end - at >= Step) {
        const size_t marker = FirstMarkerOfStep(bytes + at);
        if (marker < Step) {
            return at + marker;
        }
        at += Step;
    }
    while (at < end && bytes[at] != RunMarker) {
        ++at;
    }
    return at;
}

#endif
}  // namespace

#ifndef VARNOLT_WORDS_BY_HAND
namespace {

// The literals of `from` (`end` bytes) from `in` up to the next run marker
// or the end, copied to `to` (`capacity` bytes) from `out`: the first
// ShortItem bytes a word at a time, the rest of a longer span by FindMarker
// and memcpy. How many there are; when they do not all fit, those that fit
// are copied and the count is above capacity - out.
size_t CopyLiterals(const uint8_t* const from, const size_t in, const size_t end, uint8_t* const to,
                    const size_t out, const size_t capacity) {
#if defined(__thumb__) && !defined(__thumb2__)
    size_t span = 0;
    while (in + span < end && from[in + span] != RunMarker) {
        ++span;
    }
    memcpy(to + out, from + in, Min(span, capacity - out));
    return span;
#else
    size_t literals = 0;
    if (end - in >= ShortItem && capacity - out >= ShortItem) {
        while (literals < ShortItem) {
            const uint64_t word = LoadWord(from + in + literals);
            memcpy(to + out + literals, &word, WordBytes);
            const size_t marker = FirstMarker(word);
            literals += marker;
            if (marker < WordBytes) {
                return literals;
            }
        }
    }
    // Whole blocks without a marker are copied as they are searched, in one
    // pass over them.
    while (end - (in + literals) >= Block && capacity - (out + literals) >= Block &&
           !BlockHasMarker(from + in + literals)) {
        memcpy(to + out + literals, from + in + literals, Block);
        literals += Block;
    }
    const size_t span = FindMarker(from, in + literals, end) - in;
    const size_t copied = Min(span, capacity - out);
    if (copied > literals) {
        memcpy(to + out + literals, from + in + literals, copied - literals);
    }
    return span;
#endif
}

}  // namespace

ExpandResult ExpandTrack(const uint8_t* const from, const size_t size, uint8_t* const to,
                         const size_t capacity) {
    const size_t end = size;
    size_t in = 0;
    size_t out = 0;
    while (in < end) {
        const size_t literals = CopyLiterals(from, in, end, to, out, capacity);
        if (literals > capacity - out) {
            // The literals that fit are there; the first that does not failed.
            return {VARNOLT_E_TRACK_OVERFLOW, in + (capacity - out), capacity};
        }
        out += literals;
        in += literals;
        if (in == end) {
            break;
        }

        if (end - in < RunItemSize) {
            return {VARNOLT_E_RUN_CUT_SHORT, in, out};
        }
        const uint8_t value = from[in + 1];
        const size_t count = ReadBigEndianWord(from + in + 2);
        if (count > capacity - out) {
            return {VARNOLT_E_TRACK_OVERFLOW, in, out};
        }
        memset(to + out, value, count <= ShortItem && capacity - out >= ShortItem ? ShortItem : count);
        out += count;
        in += RunItemSize;
    }
    return {VARNOLT_OK, in, out};
}
#endif

}  // namespace varnolt

using namespace varnolt;

namespace {

// The track of a record whose bytes are all in `data`, into `track`, which
// has room for the largest track the record may give: a raw record is
// copied, any other expanded.
ExpandResult ConvertRecord(const uint8_t* const data, const size_t size, const bool raw, uint8_t* const track,
                           const size_t capacity) {
    if (!raw) {
        return ExpandTrack(data, size, track, capacity);
    }
    assert(size <= capacity);
    if (size != 0) {  // an empty raw record comes only with 0 sectors per track
        memcpy(track, data, size);
    }
    return {VARNOLT_OK, size, size};
}

// The bytes that the record at the start of `rest` needs in all: its length
// word until that is there, then the length word and the data.
size_t BytesNeeded(const uint8_t* const rest, const size_t size) {
    return RecordLengthSize + (size < RecordLengthSize ? 0 : ReadBigEndianWord(rest));
}

}  // namespace

extern "C" {

varnolt_record_loop varnolt_start_records(const varnolt_header* const header) {
    return {static_cast<uint32_t>(varnolt_record_count(header)), varnolt_full_track_bytes(header), 1};
}

varnolt_progress varnolt_convert_records(varnolt_record_loop* const loop, const uint8_t* const input,
                                         const size_t input_size, const bool input_ended,
                                         uint8_t* const output, const size_t output_room,
                                         varnolt_track* const reports, const size_t report_room) {
    assert(loop->record >= 1 && loop->record - 1 <= loop->record_count);
    assert(loop->full_size <= MaxTrackBytes);
    varnolt_progress progress{};
    size_t in = 0;
    size_t out = 0;
    for (; loop->record <= loop->record_count; ++loop->record) {
        const uint8_t* const rest = input + in;
        const size_t restSize = input_size - in;
        progress.needed = BytesNeeded(rest, restSize);
        const auto length = static_cast<uint32_t>(progress.needed - RecordLengthSize);
        const varnolt_record_fault fault{loop->record, loop->record_count, length, 0};
        if (length > MaxTrackBytes) {
            progress.failure = RecordRefusal(VARNOLT_E_RECORD_TOO_LONG, fault);
            break;
        }
        if (restSize < progress.needed) {
            if (input_ended) {
                progress.failure = RecordRefusal(VARNOLT_E_RECORD_CUT_SHORT, fault);
            }
            break;
        }
        const bool raw = length == loop->full_size;
        const size_t largest = raw ? length : MaxTrackBytes;
        if (progress.finished == report_room || output_room - out < largest) {
            break;
        }
        const ExpandResult track = ConvertRecord(rest + RecordLengthSize, length, raw, output + out, largest);
        if (track.error != VARNOLT_OK) {
            progress.failure = RecordRefusal(
                track.error, {fault.record, fault.record_count, length, static_cast<uint32_t>(track.taken)});
            break;
        }
        assert(track.size <= largest);
        reports[progress.finished++] = {loop->record, loop->record_count, static_cast<uint32_t>(track.size),
                                        loop->full_size, raw ? 'u' : 'c'};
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
