/* The benchmark of a track on the board: the instructions that
   varnolt_expand_track takes for a 9-sector track (4,608 bytes) of each
   kind, read through varnolt_read_memory from an image in RAM, beside
   newlib's memcpy of the same bytes from a 4-aligned source, the floor.
   Run under qemu with -icount shift=0, where SysTick counts the
   instructions the processor carries out (the firmware calibrates the
   count on a loop of known length). Prints a table for docs/embedding.md;
   each track must expand to its bytes (status 1 otherwise).

   Copyright the varnolt developers. MIT licence (see LICENSE). */
#include <stdint.h>
#include <string.h>

#include "board.h"
#include "varnolt.h"

enum {
    TrackBytes = 9 * VARNOLT_SECTOR_BYTES,
    ImageRoom = VARNOLT_HEADER_BYTES + 2 * (2 + VARNOLT_MAX_TRACK_BYTES),
    Loops = 100000,
    /* Each figure is the mean of this many runs: qemu's SysTick ticks once
       every few dozen instructions. */
    Repeats = 40,
};

#define SYST_CSR (*(volatile uint32_t*)0xE000E010u)
#define SYST_RVR (*(volatile uint32_t*)0xE000E014u)
#define SYST_CVR (*(volatile uint32_t*)0xE000E018u)

static uint8_t image[ImageRoom] __attribute__((aligned(4)));
static uint32_t imageSize;
static uint8_t track[TrackBytes] __attribute__((aligned(4)));
static uint8_t expected[TrackBytes] __attribute__((aligned(4)));
static uint8_t room[VARNOLT_MAX_TRACK_BYTES] __attribute__((aligned(4)));
static uint32_t offsets[VARNOLT_INDEX_ENTRIES(2, 1)];
static uint32_t random = 0x9E3779B9u;
static int failures;

static uint32_t Random(void) {
    random ^= random << 13;
    random ^= random >> 17;
    random ^= random << 5;
    return random;
}

static void StartCounter(void) {
    SYST_RVR = 0xFFFFFFu;
    SYST_CVR = 0;
    SYST_CSR = 5u; /* on, from the processor's clock, no interrupt */
}

static uint32_t Now(void) {
    __asm__ volatile("" : : : "memory"); /* nothing moves across a reading */
    const uint32_t now = SYST_CVR;
    __asm__ volatile("" : : : "memory");
    return now;
}

static uint32_t Since(uint32_t start) {
    return (start - Now()) & 0xFFFFFFu;
}

/* Ticks of a loop of 2 x Loops instructions (subs, bne), so that a count
   of ticks becomes one of instructions. */
static uint32_t LoopTicks(void) {
    uint32_t count = Loops;
    const uint32_t start = Now();
    __asm__ volatile(".syntax unified\n1: subs %0, #1\n bne 1b\n.syntax divided" : "+l"(count) : : "cc");
    return Since(start);
}

/* The instructions of one of Repeats runs that took `ticks` in all. */
static uint32_t Instructions(uint32_t ticks, uint32_t loopTicks) {
    const uint64_t all = ((uint64_t)ticks * 2u * Loops + loopTicks / 2u) / loopTicks;
    return (uint32_t)((all + Repeats / 2u) / Repeats);
}

static void PutWord(uint32_t at, uint32_t word) {
    image[at] = (uint8_t)(word >> 8);
    image[at + 1] = (uint8_t)word;
}

/* An image of one side, 9 sectors, two tracks: the first raw, the second
   whose record is `record` (`length` bytes: raw when 4,608). */
static void MakeImage(const uint8_t* record, uint32_t length) {
    const uint8_t header[VARNOLT_HEADER_BYTES] = {0x0E, 0x0F, 0, 9, 0, 0, 0, 0, 0, 1};
    memcpy(image, header, sizeof header);
    PutWord(10, TrackBytes);
    for (uint32_t i = 0; i < TrackBytes; ++i) {
        image[12 + i] = (uint8_t)Random();
    }
    PutWord(12 + TrackBytes, length);
    memcpy(image + 14 + TrackBytes, record, length);
    imageSize = 14 + TrackBytes + length;
}

static uint8_t packed[VARNOLT_MAX_TRACK_BYTES];
static uint32_t packedLength;

static void Literal(uint8_t value, uint32_t* out) {
    if (value == 0xE5) {
        packed[packedLength++] = 0xE5;
        packed[packedLength++] = 0xE5;
        packed[packedLength++] = 0;
        packed[packedLength++] = 1;
    } else {
        packed[packedLength++] = value;
    }
    expected[(*out)++] = value;
}

static void Run(uint8_t value, uint32_t count, uint32_t* out) {
    packed[packedLength++] = 0xE5;
    packed[packedLength++] = value;
    packed[packedLength++] = (uint8_t)(count >> 8);
    packed[packedLength++] = (uint8_t)count;
    memset(expected + *out, value, count);
    *out += count;
}

typedef enum { RawAligned, RawAt2, LiteralHeavy, ShortSpans, Blank, DenseItems } Kind;
static const char* const names[] = {
    "raw, data 4-aligned in the image",
    "raw, data at 2 mod 4",
    "packed, literal-heavy (random bytes, each 0xE5 a run of one)",
    "packed, short spans (1-7 literal bytes between runs of 5)",
    "packed, one run (a blank track)",
    "packed, a literal and a run of one by turns (no packer writes it)",
};

/* Writes the image of a kind of track, and the track it must expand to;
   returns the track's number in the image (0 or 1). */
static uint32_t Prepare(Kind kind) {
    uint32_t out = 0;
    packedLength = 0;
    switch (kind) {
    case RawAligned:
    case RawAt2:
        for (uint32_t i = 0; i < TrackBytes; ++i) {
            packed[i] = (uint8_t)Random();
        }
        packedLength = TrackBytes;
        memcpy(expected, packed, TrackBytes);
        break;
    case LiteralHeavy:
        while (out < TrackBytes) {
            Literal((uint8_t)Random(), &out);
        }
        break;
    case ShortSpans:
        while (out < TrackBytes) {
            uint32_t span = 1 + Random() % 7;
            while (span-- > 0 && out < TrackBytes) {
                Literal((uint8_t)(Random() % 0xE5), &out);
            }
            if (out + 5 <= TrackBytes) {
                Run((uint8_t)Random(), 5, &out);
            } else {
                Run(0, TrackBytes - out, &out);
            }
        }
        break;
    case Blank:
        Run(0xE5, TrackBytes, &out);
        break;
    case DenseItems:
        while (out < TrackBytes) {
            Literal((uint8_t)(Random() % 0xE5), &out);
            Run((uint8_t)Random(), 1, &out);
        }
        break;
    }
    MakeImage(packed, packedLength);
    if (kind == RawAligned) {
        memcpy(expected, image + 12, TrackBytes);
        return 0;
    }
    return 1;
}

int main(void) {
    StartCounter();
    const uint32_t loopTicks = LoopTicks();

    for (uint32_t i = 0; i < TrackBytes; ++i) {
        expected[i] = (uint8_t)Random();
    }
    uint32_t start = Now();
    /* newlib's own memcpy, called, not one the compiler writes in place. */
    void* (*volatile copy)(void*, const void*, size_t) = memcpy;
    for (uint32_t i = 0; i < Repeats; ++i) {
        copy(track, expected, TrackBytes);
        __asm__ volatile("" : : "r"(track) : "memory");
    }
    const uint32_t floor = Instructions(Since(start), loopTicks);
    BoardPrint("| track (9 sectors, 4,608 bytes) | instructions | x memcpy |\n|---|---|---|\n");
    BoardPrint("| newlib's memcpy, 4-aligned source (the floor) | ");
    BoardPrintNumber(floor);
    BoardPrint(" | 1 |\n");

    for (Kind kind = RawAligned; kind <= DenseItems; ++kind) {
        const uint32_t number = Prepare(kind);
        varnolt_memory_image memory = {image, imageSize};
        varnolt_index index;
        varnolt_track expanded;
        if (varnolt_build_index(varnolt_read_memory, &memory, offsets, VARNOLT_INDEX_ENTRIES(2, 1), &index)
                .error != VARNOLT_OK) {
            BoardPrint("FAIL: the image is not indexed\n");
            return 1;
        }
        varnolt_refusal refusal;
        start = Now();
        for (uint32_t i = 0; i < Repeats; ++i) {
            refusal = varnolt_expand_track(&index, varnolt_read_memory, &memory, number, 0, room, sizeof room,
                                           &expanded);
        }
        const uint32_t count = Instructions(Since(start), loopTicks);
        if (refusal.error != VARNOLT_OK || expanded.size != TrackBytes ||
            memcmp(room, expected, TrackBytes) != 0) {
            BoardPrint("FAIL: not the track's bytes: ");
            BoardPrint(names[kind]);
            BoardPrint("\n");
            ++failures;
            continue;
        }
        BoardPrint("| ");
        BoardPrint(names[kind]);
        BoardPrint(" | ");
        BoardPrintNumber(count);
        BoardPrint(" | ");
        BoardPrintNumber(count / floor);
        BoardPrint(".");
        BoardPrintNumber(count * 10u / floor % 10u);
        BoardPrint(" |\n");
    }
    return failures == 0 ? 0 : 1;
}
