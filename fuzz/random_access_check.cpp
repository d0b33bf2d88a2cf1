// Random access under the fuzz target: the index built through a callback
// that gives the image in pieces of drawn sizes (a reader that returns what
// it has) and now and then fails one read, then tracks expanded in a drawn
// order into rooms of drawn sizes between guard bytes. Each outcome must be
// the reference reading's: the header's refusal from the index; every
// record before the first bad one expands to its track; the first bad one
// fails as the record loop fails on it, with its length word and offset; a
// failed read gives VARNOLT_E_READ_FAILED and nothing else. Now and then a
// read while indexing returns 0 once, as if the image ended there: then
// each track expands to its bytes or is cut short, never to other bytes.
// The callback is never asked for more than 25,600 bytes, and nothing
// outside the room is written.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "reference.h"

namespace varnolt::fuzz {
namespace {

constexpr std::size_t GuardBytes = 64;
constexpr std::uint8_t Guard = 0x3C;
constexpr std::uint64_t NoFailure = ~std::uint64_t{0};

// Tracks expanded per input at most beyond those before the first bad
// record and that one: an image whose header promises 131,072 records may
// hold only a few.
constexpr std::size_t ExtraTracks = 8;

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    Draw* draw;
    bool pieces;                       // returns a drawn part of what is asked for
    std::uint64_t calls = 0;           // made so far
    std::uint64_t failAt = NoFailure;  // the call that fails, once
    std::uint64_t zeroAt = NoFailure;  // the call that returns 0, once
};

std::int32_t Read(void* const context, const std::uint32_t offset, std::uint8_t* const into,
                  const std::uint32_t size) {
    Reader& reader = *static_cast<Reader*>(context);
    Require(size >= 1 && size <= LargestTrack, "the callback is asked for 1 to 25,600 bytes");
    if (reader.calls == reader.zeroAt) {
        ++reader.calls;
        return 0;
    }
    if (reader.calls++ == reader.failAt) {
        return -1;
    }
    if (offset >= reader.size) {
        return 0;
    }
    std::size_t count = std::min<std::size_t>(size, reader.size - offset);
    if (reader.pieces) {
        count = 1 + reader.draw->Below(count);
    }
    std::memcpy(into, reader.data + offset, count);
    return static_cast<std::int32_t>(count);
}

varnolt_error HeaderVerdict(const Expected& expected) {
    switch (expected.verdict) {
    case Verdict::NotMsa:
        return VARNOLT_E_NOT_MSA;
    case Verdict::HeaderCutShort:
        return VARNOLT_E_HEADER_CUT_SHORT;
    case Verdict::BadGeometry:
        return expected.geometry;
    default:
        return VARNOLT_OK;
    }
}

// Whether the last call failed a read: it must then say so and nothing else.
bool SawFailure(const Reader& reader, const std::uint64_t callsBefore, const varnolt_refusal& outcome) {
    const bool failed = reader.failAt >= callsBefore && reader.failAt < reader.calls;
    Require(failed == (outcome.error == VARNOLT_E_READ_FAILED), "a failed read, and only that, is told");
    return failed;
}

// Every track of an index that a read of nothing cut short: its bytes, or
// cut short (or, past the first bad record, that record's own refusal).
void CheckCutIndex(const varnolt_index& index, Reader& reader, const Expected& expected) {
    const std::uint32_t sides = varnolt_side_count(&index.header);
    std::vector<std::uint8_t> track(LargestTrack);
    std::size_t start = 0;
    const std::size_t records = std::min<std::size_t>(index.record_count, expected.sizes.size() + 1);
    for (std::uint32_t place = 0; place < records; ++place) {
        varnolt_track expanded{};
        const varnolt_refusal outcome =
            varnolt_expand_track(&index, Read, &reader, index.header.first_track + place / sides,
                                 place % sides, track.data(), track.size(), &expanded);
        if (place == expected.sizes.size()) {
            Require(outcome.error != VARNOLT_OK, "the first bad record is refused");
            break;
        }
        const std::size_t trackSize = expected.sizes[place];
        if (outcome.error == VARNOLT_OK) {
            Require(expanded.size == trackSize &&
                        std::equal(track.begin(), track.begin() + static_cast<std::ptrdiff_t>(trackSize),
                                   expected.image.begin() + static_cast<std::ptrdiff_t>(start)),
                    "a track of a cut index is its own bytes");
        } else {
            Require(outcome.error == VARNOLT_E_RECORD_CUT_SHORT, "a track of a cut index is cut short");
        }
        start += trackSize;
    }
}

}  // namespace

void CheckRandomAccess(const std::uint8_t* const data, const std::size_t size, const Expected& expected,
                       Draw& draw) {
    Reader reader{data, size, &draw, draw.Below(2) == 0};
    if (draw.Below(8) == 0) {
        reader.failAt = draw.Below(64);
    } else if (draw.Below(8) == 0) {
        reader.zeroAt = draw.Below(64);
    }
    // Room for every record, or now and then one too few.
    const bool tooSmall = expected.records > 0 && draw.Below(16) == 0;
    std::vector<std::uint32_t> offsets(
        static_cast<std::size_t>(std::min<std::uint64_t>(expected.records, 131072)) + 1, 0xDEADBEEF);
    const std::size_t room = offsets.size() - 1 - (tooSmall ? 1 : 0);
    varnolt_index index{};
    const varnolt_refusal built = varnolt_build_index(Read, &reader, offsets.data(), room, &index);
    Require(offsets[room] == 0xDEADBEEF, "the index writes no offset past its room");
    if (SawFailure(reader, 0, built)) {
        return;
    }
    // An index cut short by a read of nothing: the image it saw ends there.
    const bool cut = reader.zeroAt < reader.calls;
    reader.zeroAt = NoFailure;
    if (cut) {
        if (built.error == VARNOLT_OK) {
            CheckCutIndex(index, reader, expected);
        }
        return;
    }
    const varnolt_error header = HeaderVerdict(expected);
    if (header != VARNOLT_OK || tooSmall) {
        Require(built.error == (header != VARNOLT_OK ? header : VARNOLT_E_INDEX_TOO_SMALL),
                "the index refuses the header, or a room too small");
        return;
    }
    Require(built.error == VARNOLT_OK, "the index of an image whose header is accepted");
    Require(index.record_count == expected.records && index.offsets == offsets.data(), "the index's records");

    // The records before the first bad one, that one, and a few others.
    const std::size_t good = expected.sizes.size();
    const std::size_t checked = static_cast<std::size_t>(
        std::min<std::uint64_t>(expected.records, good + 1 + draw.Below(ExtraTracks)));
    std::vector<std::uint32_t> order(checked);
    std::iota(order.begin(), order.end(), 0);
    for (std::size_t i = order.size(); i > 1; --i) {
        std::swap(order[i - 1], order[draw.Below(i)]);
    }
    std::vector<std::size_t> starts(good + 1, 0);
    for (std::size_t i = 0; i < good; ++i) {
        starts[i + 1] = starts[i] + expected.sizes[i];
    }
    const std::uint32_t sides = varnolt_side_count(&index.header);
    std::vector<std::uint8_t> memory(GuardBytes + LargestTrack + GuardBytes);
    for (const std::uint32_t place : order) {
        const std::size_t trackRoom = draw.Below(4) == 0 ? draw.Below(LargestTrack + 1) : LargestTrack;
        std::fill(memory.begin(), memory.end(), Guard);
        std::uint8_t* const track = memory.data() + GuardBytes;
        varnolt_track expanded{};
        const std::uint64_t callsBefore = reader.calls;
        const varnolt_refusal outcome =
            varnolt_expand_track(&index, Read, &reader, index.header.first_track + place / sides,
                                 place % sides, track, trackRoom, &expanded);
        Require(std::all_of(memory.begin(), memory.begin() + GuardBytes, [](auto b) { return b == Guard; }) &&
                    std::all_of(track + trackRoom, track + trackRoom + GuardBytes,
                                [](auto b) { return b == Guard; }),
                "a track expands inside its room");
        if (SawFailure(reader, callsBefore, outcome)) {
            continue;
        }
        const bool small = trackRoom < LargestTrack;
        if (place < good) {
            const std::size_t trackSize = expected.sizes[place];
            if (small && trackSize > trackRoom) {
                Require(outcome.error == VARNOLT_E_TRACK_ROOM_TOO_SMALL, "a track larger than its room");
                continue;
            }
            Require(outcome.error == VARNOLT_OK, "a record before the first bad one expands");
            Require(expanded.record == place + 1 && expanded.record_count == expected.records &&
                        expanded.size == trackSize && expanded.full_size == expected.rawLength &&
                        expanded.letter == expected.letters[place],
                    "the track's report");
            Require(std::equal(track, track + trackSize,
                               expected.image.begin() + static_cast<std::ptrdiff_t>(starts[place])),
                    "the track's bytes are the record's");
        } else if (place == good && expected.verdict == Verdict::BadRecord) {
            if (small && outcome.error == VARNOLT_E_TRACK_ROOM_TOO_SMALL) {
                continue;
            }
            const varnolt_record_fault& fault = outcome.about.record;
            Require(outcome.error == expected.error, "the first bad record fails as the record loop's");
            Require(fault.record == expected.record && fault.record_count == expected.records &&
                        fault.length == expected.length && fault.offset == expected.offset,
                    "the first bad record's fault");
        } else {
            Require(outcome.error == VARNOLT_OK || outcome.error == VARNOLT_E_RECORD_CUT_SHORT ||
                        outcome.error == VARNOLT_E_RECORD_TOO_LONG ||
                        outcome.error == VARNOLT_E_RUN_CUT_SHORT ||
                        outcome.error == VARNOLT_E_TRACK_OVERFLOW ||
                        outcome.error == VARNOLT_E_TRACK_ROOM_TOO_SMALL,
                    "a record after the first bad one: a record's outcome");
        }
    }
    // A track that is not there.
    varnolt_track expanded{};
    const std::uint64_t callsBefore = reader.calls;
    const varnolt_refusal none = varnolt_expand_track(&index, Read, &reader, index.header.first_track, sides,
                                                      memory.data(), 0, &expanded);
    Require(none.error == VARNOLT_E_NO_SUCH_TRACK && reader.calls == callsBefore, "a side the image lacks");
}

}  // namespace varnolt::fuzz
