// Random access to the tracks of an image read through the caller's
// callback: the index of the records' offsets, and the expansion of one
// track from its record, a piece of the record at a time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include "core/msa_format.h"
#include "core/track_conversion.h"
#include "varnolt.h"

namespace varnolt {
namespace {

// A packed record is read in pieces of this size into the stack: the track
// buffer is the caller's only memory.
constexpr std::uint32_t PieceBytes = 512;

// The callback's offsets have 4 bytes: an image ends at 4 GiB at the latest,
// and a record that starts later is where it ends.
constexpr std::uint64_t ImageLimit = std::uint64_t{1} << 32;
constexpr std::uint32_t PastTheLimit = 0xFFFFFFFF;

struct Reader {
    varnolt_read_fn read;
    void* context;
};

struct ReadOutcome {
    bool failed = false;    // the callback said so, or gave more than it was asked for
    std::uint32_t got = 0;  // bytes placed; fewer than asked only where the image ends
};

// Reads `wanted` bytes at `offset`, asking again after a short read, until
// the image ends there (a read of 0, or the limit of offsets) or the
// callback fails.
ReadOutcome ReadAt(const Reader& reader, const std::uint64_t offset, std::uint8_t* const into,
                   const std::uint32_t wanted) {
    ReadOutcome outcome;
    const std::uint32_t size =
        offset >= ImageLimit
            ? 0
            : static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, ImageLimit - offset));
    while (outcome.got < size) {
        const std::uint32_t asked = size - outcome.got;
        const std::int32_t n = reader.read(reader.context, static_cast<std::uint32_t>(offset + outcome.got),
                                           into + outcome.got, asked);
        if (n < 0 || static_cast<std::uint32_t>(n) > asked) {
            outcome.failed = true;
            return outcome;
        }
        if (n == 0) {
            break;
        }
        outcome.got += static_cast<std::uint32_t>(n);
    }
    return outcome;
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
    const std::uint32_t count =
        std::min({size, image->size - offset, std::uint32_t{std::numeric_limits<std::int32_t>::max()}});
    std::memcpy(into, image->bytes + offset, count);
    return static_cast<std::int32_t>(count);
}

varnolt_refusal varnolt_build_index(const varnolt_read_fn read, void* const context, uint32_t* const offsets,
                                    const size_t room, varnolt_index* const index) {
    const Reader reader{read, context};
    std::uint8_t headerBytes[MsaHeaderSize];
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
    const auto count = static_cast<std::uint32_t>(varnolt_record_count(&header));
    if (count > room) {
        varnolt_refusal refusal = Outcome(VARNOLT_E_INDEX_TOO_SMALL);
        refusal.about.index = {count, static_cast<std::uint32_t>(room)};
        return refusal;
    }
    // A record that the image does not reach in full is stored where it
    // starts (or the image ends), and every record after it where the image
    // ends: its expansion finds that out for itself.
    std::uint64_t at = MsaHeaderSize;
    std::uint32_t record = 0;
    for (; record < count && at < ImageLimit; ++record) {
        offsets[record] = static_cast<std::uint32_t>(at);
        std::uint8_t word[RecordLengthSize];
        const ReadOutcome wordRead = ReadAt(reader, at, word, RecordLengthSize);
        if (wordRead.failed) {
            return Outcome(VARNOLT_E_READ_FAILED);
        }
        if (wordRead.got < RecordLengthSize) {
            break;
        }
        at += RecordLengthSize + ReadBigEndianWord(word);
    }
    for (; record < count; ++record) {
        offsets[record] = static_cast<std::uint32_t>(std::min<std::uint64_t>(at, PastTheLimit));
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
    const std::uint32_t sides = varnolt_side_count(&header);
    const std::uint64_t place = std::uint64_t{track - header.first_track} * sides + side;
    if (side >= sides || track < header.first_track || track > header.last_track ||
        place >= index->record_count) {
        varnolt_refusal refusal = Outcome(VARNOLT_E_NO_SUCH_TRACK);
        refusal.about.track = {track, side};
        return refusal;
    }
    const Reader reader{read, context};
    const auto record = static_cast<std::uint32_t>(place + 1);
    const std::uint32_t count = index->record_count;
    const std::uint32_t at = index->offsets[place];
    std::uint8_t word[RecordLengthSize];
    const ReadOutcome wordRead = ReadAt(reader, at, word, RecordLengthSize);
    if (wordRead.failed) {
        return Outcome(VARNOLT_E_READ_FAILED);
    }
    if (wordRead.got < RecordLengthSize) {
        return RecordRefusal(VARNOLT_E_RECORD_CUT_SHORT, {record, count, 0, 0});
    }
    const std::uint32_t length = ReadBigEndianWord(word);
    if (length > MaxTrackBytes) {
        return RecordRefusal(VARNOLT_E_RECORD_TOO_LONG, {record, count, length, 0});
    }
    const std::uint32_t full = varnolt_full_track_bytes(&header);
    const std::uint64_t data = std::uint64_t{at} + RecordLengthSize;
    if (length == full) {
        if (room < full) {
            return RecordRefusal(VARNOLT_E_TRACK_ROOM_TOO_SMALL, {record, count, length, 0});
        }
        const ReadOutcome dataRead = ReadAt(reader, data, track_bytes, full);
        if (dataRead.failed) {
            return Outcome(VARNOLT_E_READ_FAILED);
        }
        if (dataRead.got < full) {
            return RecordRefusal(VARNOLT_E_RECORD_CUT_SHORT, {record, count, length, 0});
        }
        *expanded = {record, count, full, full, 'u'};
        return Outcome(VARNOLT_OK);
    }
    // Packed: each piece is expanded as far as its whole items go; a run
    // item cut by the end of a piece is kept for the next.
    const std::size_t capacity = std::min<std::size_t>(room, MaxTrackBytes);
    std::uint8_t piece[PieceBytes];
    std::uint32_t kept = 0;
    std::uint32_t done = 0;  // data bytes read
    std::size_t out = 0;
    while (done < length) {
        const std::uint32_t asked = std::min(PieceBytes - kept, length - done);
        const ReadOutcome pieceRead = ReadAt(reader, data + done, piece + kept, asked);
        if (pieceRead.failed) {
            return Outcome(VARNOLT_E_READ_FAILED);
        }
        if (pieceRead.got < asked) {
            return RecordRefusal(VARNOLT_E_RECORD_CUT_SHORT, {record, count, length, 0});
        }
        done += asked;
        const std::uint32_t have = kept + asked;
        const std::uint32_t base = done - have;  // the data offset of piece[0]
        const ExpandResult result = ExpandTrack(std::span<const std::uint8_t>(piece, have),
                                                std::span<std::uint8_t>(track_bytes + out, capacity - out));
        out += result.size;
        kept = 0;
        if (result.error == VARNOLT_OK) {
            continue;
        }
        const auto offset = static_cast<std::uint32_t>(base + result.taken);
        if (result.error == VARNOLT_E_RUN_CUT_SHORT && done < length) {
            kept = have - static_cast<std::uint32_t>(result.taken);
            std::memmove(piece, piece + result.taken, kept);
            continue;
        }
        if (result.error == VARNOLT_E_RUN_CUT_SHORT) {
            return RecordRefusal(VARNOLT_E_RUN_CUT_SHORT, {record, count, length, offset});
        }
        // A record that the image does not hold whole is cut short, whatever
        // its first pieces expand to.
        if (done < length) {
            std::uint8_t last = 0;
            const ReadOutcome lastRead = ReadAt(reader, data + length - 1, &last, 1);
            if (lastRead.failed) {
                return Outcome(VARNOLT_E_READ_FAILED);
            }
            if (lastRead.got == 0) {
                return RecordRefusal(VARNOLT_E_RECORD_CUT_SHORT, {record, count, length, 0});
            }
        }
        return RecordRefusal(
            capacity < MaxTrackBytes ? VARNOLT_E_TRACK_ROOM_TOO_SMALL : VARNOLT_E_TRACK_OVERFLOW,
            {record, count, length, offset});
    }
    *expanded = {record, count, static_cast<std::uint32_t>(out), full, 'c'};
    return Outcome(VARNOLT_OK);
}

}  // extern "C"
