/* varnolt: the core of the MSA to ST converter as a C library.
 *
 * An MSA image is five big-endian 16-bit words (magic 0x0E0F, sectors per
 * track, sides minus one, first track, last track) and then one record per
 * track and side, in the order track 0 side 0, track 0 side 1, track 1 side
 * 0, ... A record is a big-endian length word L and L bytes: the track raw
 * when L is sectors per track x 512, packed otherwise (0xE5 v hi lo stands
 * for hi << 8 | lo copies of v, any other byte for itself). The ST image is
 * the tracks back to back.
 *
 * Two ways to use it:
 * - streaming, the whole image in file order: varnolt_parse_header,
 *   varnolt_check_geometry, then varnolt_convert_records over the bytes as
 *   they arrive (what the varnolt program does);
 * - random access, one track at a time in any order, the image read through
 *   a callback: varnolt_build_index once, then varnolt_expand_track (what a
 *   floppy emulator does).
 *
 * Streaming, in outline (the checks of each refusal left out), with
 * input[0, size) the bytes read and not yet consumed, from the header on:
 *
 *     varnolt_header header;
 *     varnolt_parse_header(input, size, &header);
 *     varnolt_check_geometry(&header);
 *     ... drop the VARNOLT_HEADER_BYTES of the header from the input ...
 *     varnolt_record_loop loop = varnolt_start_records(&header);
 *     uint8_t track[VARNOLT_MAX_TRACK_BYTES];
 *     varnolt_track report;
 *     varnolt_progress step;
 *     do {
 *         step = varnolt_convert_records(&loop, input, size, ended, track, sizeof track, &report, 1);
 *         ... write track[0, step.produced), drop input[0, step.consumed),
 *             read more until size >= step.needed or the input ends ...
 *     } while (!step.done && step.failure.error == VARNOLT_OK);
 *
 * Random access: varnolt_build_index(varnolt_read_memory, &image, offsets,
 * room, &index) once, then varnolt_expand_track(&index, varnolt_read_memory,
 * &image, track, side, bytes, room, &expanded) for each track asked for.
 *
 * C99 and C++. Nothing here allocates, keeps state between calls, calls the
 * system or the C library beyond memcpy, memmove and memset; every call
 * reads and writes only the memory it is given, whatever the image holds,
 * and says what went wrong with a code. Results hold a value in a field only
 * where their error code says so.
 *
 * Copyright the varnolt developers. MIT licence (see LICENSE). */
#ifndef VARNOLT_H
#define VARNOLT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this interface: raised whenever a caller written for an
 * earlier one would need a change. */
#define VARNOLT_API_VERSION 2

/* VARNOLT_API_VERSION of the library that is linked in, for a caller that
 * links it as a separate file (libvarnolt.a of an installed package) and
 * wants to know it has the interface its header describes. */
uint32_t varnolt_api_version(void);

#define VARNOLT_HEADER_BYTES 10
/* A record's length word. */
#define VARNOLT_RECORD_LENGTH_BYTES 2
#define VARNOLT_SECTOR_BYTES 512
#define VARNOLT_MAX_SECTORS 50
/* The largest track: VARNOLT_MAX_SECTORS sectors. */
#define VARNOLT_MAX_TRACK_BYTES 25600
/* Room for the longest text of varnolt_refusal_text,
 * varnolt_summary_text and varnolt_short_track_text, with its NUL. */
#define VARNOLT_TEXT_ROOM 128

/* Why a header, a record or a call is refused. The texts are those of
 * varnolt_refusal_text; R is the record, N the records of the image. */
typedef enum varnolt_error {
    VARNOLT_OK = 0,
    /* The header. */
    VARNOLT_E_NOT_MSA,          /* "not an MSA file.": fewer than 2 bytes, or no magic */
    VARNOLT_E_HEADER_CUT_SHORT, /* "header is cut short (B of 10 bytes)" */
    /* The header's fields, checked in this order. */
    VARNOLT_E_TOO_MANY_SECTORS, /* "Sorry, can't handle more than 50 sectors per track." */
    VARNOLT_E_NO_SECTORS,       /* "bad header: 0 sectors per track" */
    VARNOLT_E_BAD_SIDES,        /* "bad header: sides field is S, not 0 or 1" */
    VARNOLT_E_TRACKS_REVERSED,  /* "bad header: first track F is above last track L" */
    /* A record. */
    VARNOLT_E_RECORD_CUT_SHORT, /* "track record R of N is cut short" */
    VARNOLT_E_RECORD_TOO_LONG,  /* "track record R of N is L bytes long, more than 25600" */
    VARNOLT_E_RUN_CUT_SHORT,    /* "track record R of N ends inside a run at byte O" */
    VARNOLT_E_TRACK_OVERFLOW,   /* "track record R of N expands to more than 25600 bytes" */
    /* The caller's side of random access. */
    VARNOLT_E_READ_FAILED,          /* "cannot be read": the callback said so */
    VARNOLT_E_INDEX_TOO_SMALL,      /* "has N track records, more than the index's room for M" */
    VARNOLT_E_NO_SUCH_TRACK,        /* "has no track T side H" */
    VARNOLT_E_TRACK_ROOM_TOO_SMALL, /* "the room given is too small for track record R of N" */
    VARNOLT_E_NOT_AS_INDEXED        /* "track record R of N is not where the index has it" */
} varnolt_error;
/* The number of codes, VARNOLT_OK included: they are 0 to VARNOLT_ERROR_COUNT - 1. */
#define VARNOLT_ERROR_COUNT 16

/* The header words as stored. */
typedef struct varnolt_header {
    uint16_t sectors_per_track;
    uint16_t sides_field; /* sides minus one */
    uint16_t first_track;
    uint16_t last_track;
} varnolt_header;

/* A record that cannot be converted. */
typedef struct varnolt_record_fault {
    uint32_t record;       /* 1-based, in file order */
    uint32_t record_count; /* records in the image */
    uint32_t length;       /* its length word; 0 when the image ends inside the word */
    /* Where in the record's data the item that failed starts
     * (VARNOLT_E_RUN_CUT_SHORT, VARNOLT_E_TRACK_OVERFLOW,
     * VARNOLT_E_TRACK_ROOM_TOO_SMALL); 0 for a record refused before its
     * data is expanded. */
    uint32_t offset;
} varnolt_record_fault;

/* An outcome: VARNOLT_OK, or a code and what its text names. Which member
 * of `about` holds a value is told by the code:
 *   VARNOLT_OK, VARNOLT_E_NOT_MSA, VARNOLT_E_READ_FAILED: none;
 *   VARNOLT_E_HEADER_CUT_SHORT: header_bytes;
 *   VARNOLT_E_TOO_MANY_SECTORS to VARNOLT_E_TRACKS_REVERSED: header;
 *   VARNOLT_E_RECORD_CUT_SHORT to VARNOLT_E_TRACK_OVERFLOW,
 *   VARNOLT_E_TRACK_ROOM_TOO_SMALL and VARNOLT_E_NOT_AS_INDEXED: record;
 *   VARNOLT_E_INDEX_TOO_SMALL: index;
 *   VARNOLT_E_NO_SUCH_TRACK: track. */
typedef struct varnolt_refusal {
    varnolt_error error;
    union varnolt_refusal_about {
        uint32_t header_bytes; /* the bytes the image has, 2 to 9 */
        varnolt_header header; /* the header refused */
        varnolt_record_fault record;
        struct varnolt_index_room {
            uint32_t record_count; /* records in the image */
            uint32_t room;         /* offsets the index has room for */
        } index;
        struct varnolt_track_asked {
            uint32_t track;
            uint32_t side;
        } track;
    } about;
} varnolt_refusal;

/* The text of a refusal, as the varnolt program prints it after "varnolt:
 * NAME: " (VARNOLT_E_NOT_MSA after "NAME: ", VARNOLT_E_TOO_MANY_SECTORS on
 * its own), without a line end; "" for VARNOLT_OK. Writes at most `room`
 * bytes at `text`, NUL included, cut short where it does not fit (room 0:
 * nothing), and returns the length of the whole text without the NUL. */
size_t varnolt_refusal_text(const varnolt_refusal* refusal, char* text, size_t room);

/* ---- The header ---- */

/* Reads the header from the first `size` bytes of an image (fewer or more
 * than VARNOLT_HEADER_BYTES): VARNOLT_OK with *header written,
 * VARNOLT_E_NOT_MSA or VARNOLT_E_HEADER_CUT_SHORT. */
varnolt_refusal varnolt_parse_header(const uint8_t* bytes, size_t size, varnolt_header* header);

/* The first of VARNOLT_E_TOO_MANY_SECTORS to VARNOLT_E_TRACKS_REVERSED that
 * refuses the header, or VARNOLT_OK: then it can be converted, and it has
 * at most 131,072 records. */
varnolt_refusal varnolt_check_geometry(const varnolt_header* header);

/* Counts of any header, exact: tracks per side (last - first + 1, or 0 when
 * first is above last), sides (sides field + 1), records (tracks x sides),
 * bytes of a full track (sectors x 512) and of the ST image when every
 * track is full (records x full track). */
uint32_t varnolt_track_count(const varnolt_header* header);
uint32_t varnolt_side_count(const varnolt_header* header);
uint64_t varnolt_record_count(const varnolt_header* header);
uint32_t varnolt_full_track_bytes(const varnolt_header* header);
uint64_t varnolt_image_bytes(const varnolt_header* header);

/* "80 tracks, 2 sides, 9 sectors per track: 737280 bytes.", the program's
 * summary line, written as varnolt_refusal_text writes. */
size_t varnolt_summary_text(const varnolt_header* header, char* text, size_t room);

/* ---- A track converted ---- */

/* A record converted: its track holds `size` bytes. `size` differs from
 * `full_size` only for a packed record that expands short (or long), which
 * the program converts as it expands, with a warning. */
typedef struct varnolt_track {
    uint32_t record;       /* 1-based, in file order */
    uint32_t record_count; /* records in the image */
    uint32_t size;
    uint32_t full_size; /* sectors per track x 512 */
    char letter;        /* 'u' for a raw record, 'c' for a packed one */
} varnolt_track;

/* "warning: track record R of N expands to S bytes, not T", written as
 * varnolt_refusal_text writes; for a track whose size is not its full size. */
size_t varnolt_short_track_text(const varnolt_track* track, char* text, size_t room);

/* ---- Streaming: the records in file order ----
 *
 * The caller reads the image in pieces of any size; each call converts the
 * whole records that have arrived into the room it is given, says how much
 * input it took and output it made, and reports each record it finished. A
 * record is taken whole or not at all, so the next call's input starts at
 * the first byte not consumed, and its output goes on after the bytes
 * produced. */

/* One per image, started by varnolt_start_records, changed only by
 * varnolt_convert_records. */
typedef struct varnolt_record_loop {
    uint32_t record_count; /* records in the image */
    uint32_t full_size;    /* sectors per track x 512: the length of a raw record */
    uint32_t record;       /* the record at hand, 1-based; record_count + 1 once all are done */
} varnolt_record_loop;

/* For a header that varnolt_check_geometry accepts. */
varnolt_record_loop varnolt_start_records(const varnolt_header* header);

/* What one call did. `failure` is VARNOLT_OK unless a record failed; then
 * it has the record, and the loop stands at it. */
typedef struct varnolt_progress {
    size_t consumed; /* bytes at the start of the input taken: whole records */
    size_t produced; /* bytes at the start of the output written: the tracks, in order */
    size_t finished; /* records finished, reported in reports[0, finished) */
    /* Bytes from input[consumed] that the record at hand needs in all: 2
     * until its length word is there, then 2 + its length; 0 once done or
     * failed. */
    size_t needed;
    bool done; /* every record is converted */
    varnolt_refusal failure;
} varnolt_progress;

/* Converts the records at the start of `input` (the bytes from the record
 * at hand on; `input_ended` when no more will come) into `output` and
 * reports each in `reports`, until every record is done, a record fails, or
 * the record at hand does not fit: its bytes are not all in the input
 * (`needed` says how many), the output has no room for its largest track
 * (its length when raw, VARNOLT_MAX_TRACK_BYTES when packed), or `reports`
 * is full. With VARNOLT_MAX_TRACK_BYTES of room and one report, a call
 * converts the record at hand once its `needed` bytes are in. An input that
 * ended before a record's bytes fails with VARNOLT_E_RECORD_CUT_SHORT;
 * bytes after the last record are never looked at. The bytes of `output`
 * after `produced` may have been written over. */
varnolt_progress varnolt_convert_records(varnolt_record_loop* loop, const uint8_t* input, size_t input_size,
                                         bool input_ended, uint8_t* output, size_t output_room,
                                         varnolt_track* reports, size_t report_room);

/* ---- Random access: any track, in any order ---- */

/* The caller's reader, called only from within the call it is given to:
 * places the image's bytes from `offset` on at `into`, at most `size` of
 * them, and returns how many: fewer only where the image ends (a call that
 * returns fewer but not 0 is made again for the rest, so a reader of pieces
 * may return what it has), 0 at or past the end, or a negative number when
 * the read failed. A return above `size` is a failed read too. `size` is 1
 * to 25,600.
 *
 * A 0 says the image ends there: returned by a reader whose storage failed
 * (as a FatFs-style read that gave no bytes does), it cuts the image short
 * at that place for the call in progress. An index built then serves the
 * records before it and refuses the others as cut short, and a track being
 * expanded is refused so; never are other bytes served. */
typedef int32_t (*varnolt_read_fn)(void* context, uint32_t offset, uint8_t* into, uint32_t size);

/* An image held in memory, read by varnolt_read_memory with a pointer to
 * it as the context. */
typedef struct varnolt_memory_image {
    const uint8_t* bytes;
    uint32_t size;
} varnolt_memory_image;
int32_t varnolt_read_memory(void* context, uint32_t offset, uint8_t* into, uint32_t size);

/* Where each record starts in the image: offsets[(track - first_track) x
 * sides + side], at its length word, for the `indexed` records whose length
 * word the index read; the records after them, which the image did not
 * reach (or the reader said so), are cut short. The offsets are in the
 * caller's memory, one uint32_t a record: VARNOLT_INDEX_ENTRIES(84, 2) =
 * 168 of them (672 bytes) for 84 tracks of 2 sides. */
typedef struct varnolt_index {
    varnolt_header header;
    uint32_t record_count;
    uint32_t* offsets; /* record_count of them */
    uint32_t indexed;  /* records from the first whose offsets are known, at most record_count */
    /* Where the last of them ends by its length word: the place of the next
     * record's length word. */
    uint64_t end;
} varnolt_index;
/* The offsets, the unit of varnolt_build_index's `room`, of an index for
 * this many tracks and sides. */
#define VARNOLT_INDEX_ENTRIES(tracks, sides) ((size_t)(tracks) * (size_t)(sides))

/* Reads the header and every record's length word, in one pass from the
 * start of the image, and writes the offsets (`room` of them at most) at
 * `offsets`: VARNOLT_OK with *index written, or the header's refusal,
 * VARNOLT_E_INDEX_TOO_SMALL or VARNOLT_E_READ_FAILED. A record's faults are
 * told when its track is expanded (a record the image does not reach in
 * full is cut short), as the program tells them: expanding every track in
 * file order gives the program's refusal of the image at its first bad
 * record, or the program's image. The index is for this image as it is
 * now: used with another, or once the file has changed, a track whose
 * length word is not the one the offsets around it say is refused
 * (VARNOLT_E_NOT_AS_INDEXED). */
varnolt_refusal varnolt_build_index(varnolt_read_fn read, void* context, uint32_t* offsets, size_t room,
                                    varnolt_index* index);

/* Expands the track `track` (first_track to last_track) of side `side` (0
 * or 1) into track_bytes[0, room), reading its record through `read` as
 * the index says, each byte of it once (and, for a packed record that
 * fails before its end, its last byte, to tell whether the image holds it
 * whole). VARNOLT_OK with *expanded written:
 * the track is track_bytes[0, expanded->size); or VARNOLT_E_NO_SUCH_TRACK,
 * a record's refusal, VARNOLT_E_TRACK_ROOM_TOO_SMALL (the track does not
 * fit `room`, which suffices when it is VARNOLT_MAX_TRACK_BYTES, or the
 * full track for images with no short or long tracks),
 * VARNOLT_E_NOT_AS_INDEXED (the record's length word is not the index's:
 * another image, or a file that changed) or VARNOLT_E_READ_FAILED. Bytes
 * of the room past the track may have been written over. */
varnolt_refusal varnolt_expand_track(const varnolt_index* index, varnolt_read_fn read, void* context,
                                     uint32_t track, uint32_t side, uint8_t* track_bytes, size_t room,
                                     varnolt_track* expanded);

#ifdef __cplusplus
}
#endif

#endif /* VARNOLT_H */
