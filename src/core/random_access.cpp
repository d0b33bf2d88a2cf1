// Random access to the tracks of an image read through the caller's
// callback: the index of the records' offsets, and the expansion of one
// track from its record, a piece of the record at a time.
#include <assert.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "copy_bytes.h"
#include "msa_format.h"
#include "track_conversion.h"
#include "varnolt.h"

namespace varnolt {
namespace {

// A packed record is read in pieces of this size into the stack: the track
// buffer is the caller's only memory.
constexpr uint32_t PieceBytes = 512;

// The callback's offsets have 4 bytes: an image ends at 4 GiB at the latest,
// and a record that starts later is where it ends.
constexpr uint64_t ImageLimit = uint64_t{1} << 32;
constexpr uint32_t PastTheLimit = 0xFFFFFFFF;

struct Reader {
    varnolt_read_fn read;
    void* context;
};

struct ReadOutcome {
    bool failed = false;  // the callback said so, or gave more than it was asked for
    uint32_t got = 0;     // bytes placed; fewer than asked only where the image ends
};

// Reads `wanted` bytes at `offset`, asking again after a short read, until
// the image ends there (a read of 0, or the limit of offsets) or the
// callback fails.
ReadOutcome ReadAt(const Reader& reader, const uint64_t offset, uint8_t* const into, const uint32_t wanted) {
    ReadOutcome outcome;
    const uint32_t size =
        offset >= ImageLimit ? 0 : static_cast<uint32_t>(Min<uint64_t>(wanted, ImageLimit - offset));
    while (outcome.got < size) {
        const uint32_t asked = size - outcome.got;
        const int32_t n = reader.read(reader.context, static_cast<uint32_t>(offset + outcome.got),
                                      into + outcome.got, asked);
        if (n < 0 || static_cast<uint32_t>(n) > asked) {
            outcome.failed = true;
            return outcome;
        }
        if (n == 0) {
            break;
        }
        outcome.got += static_cast<uint32_t>(n);
    }
    return outcome;
}

// A record whose track is asked for: where its data starts, the size of a
// full track, and the record as its refusal names it.
struct RecordAt {
    uint64_t data;
    uint32_t full;
    varnolt_record_fault fault;  // offset 0
};

// A raw record, read into the room.
varnolt_refusal CopyRaw(const Reader& reader, const RecordAt& record, uint8_t* const room,
                        const size_t roomSize, varnolt_track& expanded) {
    if (roomSize < record.full) {
        return RecordRefusal(VARNOLT_E_TRACK_ROOM_TOO_SMALL, record.fault);
    }
    const ReadOutcome dataRead = ReadAt(reader, record.data, room, record.full);
    if (dataRead.failed) {
        return Outcome(VARNOLT_E_READ_FAILED);
    }
    if (dataRead.got < record.full) {
        return RecordRefusal(VARNOLT_E_RECORD_CUT_SHORT, record.fault);
    }
    expanded = {record.fault.record, record.fault.record_count, record.full, record.full, 'u'};
    return Outcome(VARNOLT_OK);
}

// The refusal of a packed record whose expansion failed at `offset` in its
// data after `read` bytes of it: a record that the image does not hold
// whole is cut short, whatever its first pieces expand to.
varnolt_refusal PackedFailure(const Reader& reader, const RecordAt& record, const varnolt_error error,
                              const uint32_t read, const uint32_t offset) {
    if (read < record.fault.length) {
        uint8_t last = 0;
        const ReadOutcome lastRead = ReadAt(reader, record.data + record.fault.length - 1, &last, 1);
        if (lastRead.failed) {
            return Outcome(VARNOLT_E_READ_FAILED);
        }
        if (lastRead.got == 0) {
            return RecordRefusal(VARNOLT_E_RECORD_CUT_SHORT, record.fault);
        }
    }
    varnolt_record_fault fault = record.fault;
    fault.offset = offset;
    return RecordRefusal(error, fault);
}

// A packed record, expanded into the room a piece at a time: each piece as
// far as its whole items go, a run item cut by the end of a piece kept for
// the next. Each byte is placed in the piece at the alignment it has in the
// image, so that a reader copying from an aligned buffer (an image in
// memory, a card's block) copies whole words. A track that does not fit a
// room smaller than the largest track may fit a larger one.
varnolt_refusal ExpandPacked(const Reader& reader, const RecordAt& record, uint8_t* const room,
                             const size_t roomSize, varnolt_track& expanded) {
    const uint32_t length = record.fault.length;
    const auto capacity = Min<size_t>(roomSize, MaxTrackBytes);
    alignas(4) uint8_t piece[PieceBytes + 3];  // NOLINT(modernize-avoid-c-arrays): no C++ library header
    auto held = static_cast<uint32_t>(record.data & 3U);  // where the bytes held start in the piece
    uint32_t kept = 0;
    uint32_t read = 0;  // data bytes read
    size_t out = 0;
    while (read < length) {
        const uint32_t asked = Min(PieceBytes - kept, length - read);
        const ReadOutcome pieceRead = ReadAt(reader, record.data + read, piece + held + kept, asked);
        if (pieceRead.failed) {
            return Outcome(VARNOLT_E_READ_FAILED);
        }
        if (pieceRead.got < asked) {
            return RecordRefusal(VARNOLT_E_RECORD_CUT_SHORT, record.fault);
        }
        read += asked;
        const uint32_t have = kept + asked;
        const ExpandResult result = ExpandTrack(piece + held, have, room + out, capacity - out);
        out += result.size;
        kept = have - static_cast<uint32_t>(result.taken);
        if (result.error == VARNOLT_E_RUN_CUT_SHORT && read < length) {
            const uint32_t from = held + static_cast<uint32_t>(result.taken);
            held = static_cast<uint32_t>((record.data + read - kept) & 3U);
            memmove(piece + held, piece + from, kept);
        } else if (result.error != VARNOLT_OK) {
            const varnolt_error error = result.error == VARNOLT_E_TRACK_OVERFLOW && capacity < MaxTrackBytes
                                            ? VARNOLT_E_TRACK_ROOM_TOO_SMALL
                                            : result.error;
            return PackedFailure(reader, record, error, read,
                                 read - have + static_cast<uint32_t>(result.taken));
        }
    }
    expanded = {record.fault.record, record.fault.record_count, static_cast<uint32_t>(out), record.full, 'c'};
    return Outcome(VARNOLT_OK);
}

}  // namespace
}  // namespace varnolt

using namespace varnolt;

extern "C" {

int32_t varnolt_read_memory(void* const context, const uint32_t offset, uint8_t* const into,
                            const uint32_t size) {
    const auto* const image = static_cast<const varnolt_memory_image*>(context);
    if (offset >= image->size) {
        return 0;
    }
    const uint32_t count = Min(Min(size, image->size - offset), uint32_t{INT32_MAX});
    CopyBytes(into, image->bytes + offset, count);
    return static_cast<int32_t>(count);
}

varnolt_refusal varnolt_build_index(const varnolt_read_fn read, void* const context, uint32_t* const offsets,
                                    const size_t room, varnolt_index* const index) {
    const Reader reader{read, context};
    uint8_t headerBytes[MsaHeaderSize] = {};  // NOLINT(modernize-avoid-c-arrays): no C++ library header
    const ReadOutcome headerRead = ReadAt(reader, 0, headerBytes, MsaHeaderSize);
    if (headerRead.failed) {
        return Outcome(VARNOLT_E_READ_FAILED);
    }
    varnolt_header header{};
    if (const varnolt_refusal refusal = varnolt_parse_header(headerBytes, headerRead.got, &header);
        refusal.error != VARNOLT_OK) {
        return refusal;
    }
    if (const varnolt_refusal refusal = varnolt_check_geometry(&header); refusal.error != VARNOLT_OK) {
        return refusal;
    }
    const auto count = static_cast<uint32_t>(varnolt_record_count(&header));
    if (count > room) {
        varnolt_refusal refusal = Outcome(VARNOLT_E_INDEX_TOO_SMALL);
        refusal.about.index = {count, static_cast<uint32_t>(room)};
        return refusal;
    }
    // The records up to the first whose length word is not there, as the
    // reader tells it, are indexed; the others are where the index stopped,
    // and cut short whatever the reader would give for them later.
    uint64_t at = MsaHeaderSize;
    uint32_t record = 0;
    for (; record < count && at < ImageLimit; ++record) {
        uint8_t word[RecordLengthSize] = {};  // NOLINT(modernize-avoid-c-arrays): no C++ library header
        const ReadOutcome wordRead = ReadAt(reader, at, word, RecordLengthSize);
        if (wordRead.failed) {
            return Outcome(VARNOLT_E_READ_FAILED);
        }
        if (wordRead.got < RecordLengthSize) {
            break;
        }
        offsets[record] = static_cast<uint32_t>(at);
        at += RecordLengthSize + ReadBigEndianWord(word);
    }
    index->indexed = record;
    index->end = at;
    for (; record < count; ++record) {
        offsets[record] = static_cast<uint32_t>(Min<uint64_t>(at, PastTheLimit));
    }
    index->header = header;
    index->record_count = count;
    index->offsets = offsets;
    return Outcome(VARNOLT_OK);
}

varnolt_refusal varnolt_expand_track(const varnolt_index* const index, const varnolt_read_fn read,
                                     void* const context, const uint32_t track, const uint32_t side,
                                     uint8_t* const track_bytes, const size_t room,
                                     varnolt_track* const expanded) {
    const varnolt_header& header = index->header;
    const uint32_t sides = varnolt_side_count(&header);
    const uint64_t place = uint64_t{track - header.first_track} * sides + side;
    if (side >= sides || track < header.first_track || track > header.last_track ||
        place >= index->record_count) {
        varnolt_refusal refusal = Outcome(VARNOLT_E_NO_SUCH_TRACK);
        refusal.about.track = {track, side};
        return refusal;
    }
    assert(index->indexed <= index->record_count);
    const uint32_t at = index->offsets[place];
    RecordAt record{uint64_t{at} + RecordLengthSize,
                    varnolt_full_track_bytes(&header),
                    {static_cast<uint32_t>(place + 1), index->record_count, 0, 0}};
    if (place >= index->indexed) {
        return RecordRefusal(VARNOLT_E_RECORD_CUT_SHORT, record.fault);
    }
    const Reader reader{read, context};
    uint8_t word[RecordLengthSize] = {};  // NOLINT(modernize-avoid-c-arrays): no C++ library header
    const ReadOutcome wordRead = ReadAt(reader, at, word, RecordLengthSize);
    if (wordRead.failed) {
        return Outcome(VARNOLT_E_READ_FAILED);
    }
    if (wordRead.got < RecordLengthSize) {
        return RecordRefusal(VARNOLT_E_RECORD_CUT_SHORT, record.fault);
    }
    record.fault.length = ReadBigEndianWord(word);
    // The index knows where the record ends: where the next one starts.
    const uint64_t next = place + 1 < index->indexed ? index->offsets[place + 1] : index->end;
    if (next != record.data + record.fault.length) {
        return RecordRefusal(VARNOLT_E_NOT_AS_INDEXED, record.fault);
    }
    if (record.fault.length > MaxTrackBytes) {
        return RecordRefusal(VARNOLT_E_RECORD_TOO_LONG, record.fault);
    }
    if (record.fault.length == record.full) {
        return CopyRaw(reader, record, track_bytes, room, *expanded);
    }
    return ExpandPacked(reader, record, track_bytes, room, *expanded);
}

}  // extern "C"
