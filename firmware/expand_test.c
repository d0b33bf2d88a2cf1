/* The expander of this core's target, against a plain one written here:
   packed records made of the items whose lengths lie about the edges of
   the expander's loops (literal spans and runs of 0 to 20 bytes, and
   longer ones), each at the four alignments in memory, expanded with room
   for the largest track, for the track exactly, and for fewer bytes. Each
   must give the plain expander's bytes, or, with too little room, refuse
   the track; nothing may be written past the room. The run's status is the
   number of failures (0: all passed).

   Copyright the varnolt developers. MIT licence (see LICENSE). */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "board.h"
#include "varnolt.h"

enum {
    Sectors = 9,
    RecordRoom = 4000,
    GuardBytes = 64,
    Guard = 0xA5,
    Marker = 0xE5,
    Records = 300,
};

/* Shorter than a full track: every record is packed. */
typedef char EveryRecordIsPacked[RecordRoom < Sectors * 512 ? 1 : -1];
static uint8_t image[3 + 12 + RecordRoom];
static uint8_t expected[VARNOLT_MAX_TRACK_BYTES];
static uint8_t room[VARNOLT_MAX_TRACK_BYTES + GuardBytes];
static uint32_t state = 12345;
static int failures;

static uint32_t Random(void) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

/* A length about the edges of the loops most of the time, else any up to
   300. */
static uint32_t Length(void) {
    return Random() % 8 == 0 ? Random() % 300 : Random() % 21;
}

/* A packed record at `data`, of fewer than RecordRoom bytes, and its
   track, expanded by hand, in `expected`; its length. */
static uint32_t MakeRecord(uint8_t* data, uint32_t* trackSize) {
    uint32_t in = 0;
    uint32_t out = 0;
    while (in + 320 < RecordRoom && out + 320 < VARNOLT_MAX_TRACK_BYTES && Random() % 64 != 0) {
        uint32_t n = Length();
        if (Random() % 2 == 0) {
            for (; n != 0; --n) {
                uint8_t byte = (uint8_t)Random();
                byte = byte == Marker ? Marker - 1 : byte;
                data[in++] = byte;
                expected[out++] = byte;
            }
        } else {
            const uint8_t value = (uint8_t)Random();
            data[in++] = Marker;
            data[in++] = value;
            data[in++] = (uint8_t)(n >> 8);
            data[in++] = (uint8_t)n;
            memset(expected + out, value, n);
            out += n;
        }
    }
    *trackSize = out;
    return in;
}

static void Fail(uint32_t record, const char* what) {
    BoardPrint("FAIL record ");
    BoardPrintNumber(record);
    BoardPrint(": ");
    BoardPrint(what);
    BoardPrint("\n");
    ++failures;
}

static void Expand(uint32_t record, const varnolt_index* index, varnolt_memory_image* memory,
                   uint32_t trackSize, size_t size) {
    memset(room, Guard, sizeof room);
    varnolt_track track;
    const varnolt_refusal refusal =
        varnolt_expand_track(index, varnolt_read_memory, memory, 0, 0, room, size, &track);
    if (size >= trackSize) {
        if (refusal.error != VARNOLT_OK || track.size != trackSize ||
            memcmp(room, expected, trackSize) != 0) {
            Fail(record, "not the track's bytes");
        }
    } else if (refusal.error != VARNOLT_E_TRACK_ROOM_TOO_SMALL) {
        Fail(record, "too little room, not refused");
    }
    for (size_t i = size; i < size + GuardBytes; ++i) {
        if (room[i] != Guard) {
            Fail(record, "a byte written past the room");
            break;
        }
    }
}

int main(void) {
    for (uint32_t record = 0; record < Records; ++record) {
        /* The image at each alignment in memory in turn: one track, side 0. */
        uint8_t* const at = image + record % 4;
        static const uint8_t header[10] = {0x0E, 0x0F, 0, Sectors, 0, 0, 0, 0, 0, 0};
        memcpy(at, header, sizeof header);
        uint32_t trackSize = 0;
        const uint32_t length = MakeRecord(at + 12, &trackSize);
        at[10] = (uint8_t)(length >> 8);
        at[11] = (uint8_t)length;
        varnolt_memory_image memory = {at, 12 + length};
        uint32_t offsets[1];
        varnolt_index index;
        if (varnolt_build_index(varnolt_read_memory, &memory, offsets, 1, &index).error != VARNOLT_OK) {
            Fail(record, "no index");
            continue;
        }
        Expand(record, &index, &memory, trackSize, VARNOLT_MAX_TRACK_BYTES);
        Expand(record, &index, &memory, trackSize, trackSize);
        if (trackSize != 0) {
            Expand(record, &index, &memory, trackSize, trackSize - 1);
            Expand(record, &index, &memory, trackSize, Random() % trackSize);
        }
    }
    BoardPrint(failures == 0 ? "the expander gave every track\n" : "the expander failed\n");
    return failures;
}
