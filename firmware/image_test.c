/* The test firmware: every image the build embedded in its flash, read as
   a floppy emulator reads one, through a callback that hands over small
   pieces. For each: the index, then every track expanded in a shuffled
   order, then again in file order, which gives the ST image's SHA-1; each
   track must come out the same both times, and the image's outcome (the
   refusal's code and record, or the SHA-1 and the tracks of another
   size) must be the one of the tests' table. On each image that has an
   index, the caller's errors too: a track or side it lacks, too little
   room for the offsets or a track, a failing read. The buffers are
   guarded: the core must write nothing past them. The run's status is the
   number of failures (0: all passed). */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "board.h"
#include "embedded_images.h"
#include "sha1_stream.h"
#include "varnolt.h"

typedef struct {
    const char* file;
    varnolt_error code;
    uint32_t record;    /* the record a record's refusal names, else 0 */
    uint32_t oddTracks; /* tracks that expand short or long */
    const char* sha1;
} Outcome;

/* The table the host tests use too. */
static const Outcome outcomes[] = {
#define VARNOLT_OUTCOME(file, code, record, oddTracks, sha1) {file, code, record, oddTracks, sha1},
#include "image_outcomes.inc"
#undef VARNOLT_OUTCOME
};

enum {
    MaxRecords = 84 * 2,
    /* A reader of an SD card hands over a sector or so at a time. */
    PieceBytes = 700,
    GuardBytes = 64,
    Guard = 0xA5,
};

/* The track buffer and the index's room, each followed by a guard. */
static uint8_t trackRoom[VARNOLT_MAX_TRACK_BYTES + GuardBytes];
static uint32_t offsetRoom[MaxRecords + GuardBytes / 4];
/* What the shuffled pass found for each record, in file order. */
static varnolt_error shuffledCode[MaxRecords];
static char shuffledDigest[MaxRecords][41];
static uint32_t order[MaxRecords];

static int failures;

static void Fail(const char* image, const char* what) {
    BoardPrint("FAIL ");
    BoardPrint(image);
    BoardPrint(": ");
    BoardPrint(what);
    BoardPrint("\n");
    ++failures;
}

typedef struct {
    const uint8_t* bytes;
    uint32_t size;
    uint32_t failAt; /* a read asking for bytes at or past this offset fails; UINT32_MAX for none */
    bool badRequest; /* a read asked for more than the contract allows */
} PieceReader;

static int32_t ReadPiece(void* context, uint32_t offset, uint8_t* into, uint32_t size) {
    PieceReader* reader = (PieceReader*)context;
    if (size > VARNOLT_MAX_TRACK_BYTES) {
        reader->badRequest = true;
    }
    if (reader->failAt != UINT32_MAX && offset + size > reader->failAt) {
        return -1;
    }
    if (offset >= reader->size) {
        return 0;
    }
    uint32_t count = reader->size - offset;
    if (count > size) {
        count = size;
    }
    if (count > PieceBytes) {
        count = PieceBytes;
    }
    memcpy(into, reader->bytes + offset, count);
    return (int32_t)count;
}

static void SetGuards(void) {
    memset(trackRoom + VARNOLT_MAX_TRACK_BYTES, Guard, GuardBytes);
    memset(offsetRoom + MaxRecords, Guard, GuardBytes);
}

static bool GuardHolds(const uint8_t* at) {
    for (unsigned i = 0; i < GuardBytes; ++i) {
        if (at[i] != Guard) {
            return false;
        }
    }
    return true;
}

static bool GuardsHold(void) {
    return GuardHolds(trackRoom + VARNOLT_MAX_TRACK_BYTES) &&
           GuardHolds((const uint8_t*)(offsetRoom + MaxRecords));
}

static void PrintRefusal(const varnolt_refusal* refusal) {
    char text[VARNOLT_TEXT_ROOM];
    varnolt_refusal_text(refusal, text, sizeof text);
    BoardPrint(text);
}

/* The record a record's refusal names, else 0. */
static uint32_t RefusedRecord(const varnolt_refusal* refusal) {
    switch (refusal->error) {
    case VARNOLT_E_RECORD_CUT_SHORT:
    case VARNOLT_E_RECORD_TOO_LONG:
    case VARNOLT_E_RUN_CUT_SHORT:
    case VARNOLT_E_TRACK_OVERFLOW:
        return refusal->about.record.record;
    default:
        return 0;
    }
}

/* A fixed shuffle (xorshift32, Fisher-Yates), the same on every run. */
static void Shuffle(uint32_t count) {
    static uint32_t state = 0x2545F491u;
    for (uint32_t i = 0; i < count; ++i) {
        order[i] = i;
    }
    for (uint32_t i = count; i > 1; --i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const uint32_t j = state % i;
        const uint32_t swap = order[i - 1];
        order[i - 1] = order[j];
        order[j] = swap;
    }
}

static varnolt_refusal Expand(const varnolt_index* index, PieceReader* reader, uint32_t record,
                              varnolt_track* track) {
    const uint32_t sides = varnolt_side_count(&index->header);
    return varnolt_expand_track(index, ReadPiece, reader, index->header.first_track + record / sides,
                                record % sides, trackRoom, VARNOLT_MAX_TRACK_BYTES, track);
}

/* The errors a caller can make, on an image that has an index: a track or
   side it does not have, an index with too little room, a failing read. */
static void CheckCallersErrors(const char* name, PieceReader* reader, const varnolt_index* index) {
    const varnolt_header* header = &index->header;
    varnolt_track track;
    const uint32_t sides = varnolt_side_count(header);
    if (varnolt_expand_track(index, ReadPiece, reader, header->last_track + 1u, 0, trackRoom,
                             VARNOLT_MAX_TRACK_BYTES, &track)
                .error != VARNOLT_E_NO_SUCH_TRACK ||
        varnolt_expand_track(index, ReadPiece, reader, header->first_track, sides, trackRoom,
                             VARNOLT_MAX_TRACK_BYTES, &track)
                .error != VARNOLT_E_NO_SUCH_TRACK) {
        Fail(name, "a track or side beyond the image is not refused as such");
    }
    /* Too little room, for the offsets and for a full track: refused, and
       nothing written past the room. The offsets are the index's own, so
       the one past the smaller room is put back. */
    varnolt_index small;
    const uint32_t last = index->record_count - 1u;
    const uint32_t lastOffset = offsetRoom[last];
    offsetRoom[last] = 0xA5A5A5A5u;
    if (varnolt_build_index(ReadPiece, reader, offsetRoom, last, &small).error != VARNOLT_E_INDEX_TOO_SMALL ||
        offsetRoom[last] != 0xA5A5A5A5u) {
        Fail(name, "an index with room for one record too few is not refused as such, or written past");
    }
    offsetRoom[last] = lastOffset;
    for (uint32_t record = 0; record < index->record_count; ++record) {
        if (Expand(index, reader, record, &track).error != VARNOLT_OK || track.size != track.full_size) {
            continue;
        }
        const uint32_t full = track.full_size;
        const uint32_t trackNumber = header->first_track + record / sides;
        memset(trackRoom + full - 1u, Guard, GuardBytes);
        if (varnolt_expand_track(index, ReadPiece, reader, trackNumber, record % sides, trackRoom, full - 1u,
                                 &track)
                    .error != VARNOLT_E_TRACK_ROOM_TOO_SMALL ||
            !GuardHolds(trackRoom + full - 1u)) {
            Fail(name, "a room one byte short of a full track is not refused as such, or written past");
        }
        memset(trackRoom + full, Guard, GuardBytes);
        if (varnolt_expand_track(index, ReadPiece, reader, trackNumber, record % sides, trackRoom, full,
                                 &track)
                    .error != VARNOLT_OK ||
            !GuardHolds(trackRoom + full)) {
            Fail(name, "a room of the full track does not hold it, or is written past");
        }
        break;
    }
    PieceReader failing = *reader;
    failing.failAt = index->offsets[0] + 1u; /* inside the first record's length word */
    if (varnolt_build_index(ReadPiece, &failing, offsetRoom, MaxRecords, &small).error !=
        VARNOLT_E_READ_FAILED) {
        Fail(name, "a read that fails while indexing is not reported as such");
    }
}

static void CheckImage(const EmbeddedImage* image) {
    const Outcome* expected = NULL;
    Outcome corpusRow = {image->name, VARNOLT_OK, 0, 0, image->sha1};
    if (image->sha1[0] != '\0') {
        expected = &corpusRow;
    }
    for (size_t i = 0; expected == NULL && i < sizeof outcomes / sizeof outcomes[0]; ++i) {
        if (strcmp(outcomes[i].file, image->name) == 0) {
            expected = &outcomes[i];
        }
    }
    if (expected == NULL) {
        Fail(image->name, "the table has no outcome for it");
        return;
    }
    const int failuresBefore = failures;
    PieceReader reader = {image->bytes, image->size, UINT32_MAX, false};
    SetGuards();
    varnolt_index index;
    const varnolt_refusal indexed = varnolt_build_index(ReadPiece, &reader, offsetRoom, MaxRecords, &index);
    varnolt_error code = indexed.error;
    varnolt_refusal first = indexed; /* the outcome: the first refusal in file order */
    Sha1 sha;
    char digest[41] = "";
    uint32_t oddTracks = 0;
    if (indexed.error == VARNOLT_OK) {
        const uint32_t records = index.record_count;
        Shuffle(records);
        for (uint32_t i = 0; i < records; ++i) {
            varnolt_track track;
            const varnolt_refusal refusal = Expand(&index, &reader, order[i], &track);
            shuffledCode[order[i]] = refusal.error;
            if (refusal.error == VARNOLT_OK) {
                Sha1 one;
                Sha1Start(&one);
                Sha1Add(&one, trackRoom, track.size);
                Sha1Finish(&one, shuffledDigest[order[i]]);
            }
        }
        Sha1Start(&sha);
        for (uint32_t record = 0; record < records; ++record) {
            varnolt_track track;
            const varnolt_refusal refusal = Expand(&index, &reader, record, &track);
            if (refusal.error != shuffledCode[record]) {
                Fail(image->name, "a track expands otherwise in file order than shuffled");
            }
            if (refusal.error != VARNOLT_OK) {
                if (code == VARNOLT_OK) {
                    code = refusal.error;
                    first = refusal;
                }
                continue;
            }
            if (track.size != track.full_size) {
                ++oddTracks;
                char text[VARNOLT_TEXT_ROOM];
                varnolt_short_track_text(&track, text, sizeof text);
                BoardPrint(image->name);
                BoardPrint(": ");
                BoardPrint(text);
                BoardPrint("\n");
            }
            Sha1 one;
            Sha1Start(&one);
            Sha1Add(&one, trackRoom, track.size);
            Sha1Finish(&one, digest);
            if (strcmp(digest, shuffledDigest[record]) != 0) {
                Fail(image->name, "a track expands otherwise in file order than shuffled");
            }
            Sha1Add(&sha, trackRoom, track.size);
        }
        Sha1Finish(&sha, digest);
        CheckCallersErrors(image->name, &reader, &index);
    }
    if (!GuardsHold()) {
        Fail(image->name, "the core wrote past a buffer it was given");
    }
    if (reader.badRequest) {
        Fail(image->name, "the core asked the callback for more than 25600 bytes at once");
    }
    if (code != expected->code) {
        Fail(image->name, "not the outcome of the table; it gave:");
        PrintRefusal(&first);
        BoardPrint("\n");
    } else if (RefusedRecord(&first) != expected->record) {
        Fail(image->name, "the refusal names another record than the table; it gave:");
        PrintRefusal(&first);
        BoardPrint("\n");
    } else if (oddTracks != expected->oddTracks) {
        Fail(image->name, "not as many tracks of another size than a full one as the table says");
    } else if (code == VARNOLT_OK && strcmp(digest, expected->sha1) != 0) {
        Fail(image->name, "the SHA-1 of its ST image is not the table's; it is:");
        BoardPrint(digest);
        BoardPrint("\n");
    }
    if (failures == failuresBefore) {
        BoardPrint("ok ");
        BoardPrint(image->name);
        BoardPrint(": ");
        if (code == VARNOLT_OK) {
            BoardPrint(digest);
        } else {
            PrintRefusal(&first);
        }
        BoardPrint("\n");
    }
}

/* The firmware's SHA-1 on the standard's examples, so that a digest that
   differs from a table's is the core's fault. */
static void CheckSha1(void) {
    static const struct {
        const char* text;
        const char* digest;
    } examples[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    };
    for (size_t i = 0; i < sizeof examples / sizeof examples[0]; ++i) {
        Sha1 sha;
        char digest[41];
        Sha1Start(&sha);
        Sha1Add(&sha, (const uint8_t*)examples[i].text, strlen(examples[i].text));
        Sha1Finish(&sha, digest);
        if (strcmp(digest, examples[i].digest) != 0) {
            Fail("SHA-1", examples[i].text);
        }
    }
}

int main(void) {
    CheckSha1();
    uint32_t count = 0;
    for (const EmbeddedImage* image = embeddedImages; image->name != NULL; ++image) {
        CheckImage(image);
        ++count;
    }
    if (count == 0) {
        Fail("firmware", "no image embedded");
    }
    BoardPrintNumber(count);
    BoardPrint(" images, ");
    BoardPrintNumber((uint32_t)failures);
    BoardPrint(" failures\n");
    return failures > 255 ? 255 : failures;
}
