/* The example on an emulated board (qemu's mps2-an385): the sector server
 * serving examples/hello.msa, once from the image held in flash and once
 * through a callback over a stand-in for an SD card, answering requests
 * in the order a drive makes them. Both must give the same bytes, the
 * boot sector must be the disk's, and the text of its one file must be
 * found; the run's status is 0 when all holds. The callback is the part a
 * firmware that keeps its images on a card adapts.
 *
 * Copyright the varnolt developers. MIT licence (see LICENSE). */
#include <stdint.h>
#include <string.h>

#include "board.h"
#include "sector_server.h"
#include "varnolt.h"

/* The image, embedded in flash by disk.S. */
extern const uint8_t disk_image[];
extern const uint8_t disk_image_end[];

/* ---- A stand-in for an SD card holding the image as a file ----
 * A card is read in blocks of 512 bytes. Here the file lies in blocks
 * from first_block on, one after the other; on a FAT volume a real
 * firmware finds the block of a file's offset through its cluster chain
 * instead. */
enum { BlockBytes = 512 };

typedef struct {
    uint32_t first_block; /* the file's first block on the card */
    uint32_t size;        /* the file's bytes */
    uint8_t block[BlockBytes];
    uint32_t block_number; /* the block in `block`, UINT32_MAX for none */
    uint32_t block_reads;
} card_file;

/* Reads block `number` of the card: the driver's call. Here the card's
 * blocks from first_block on are the image in flash. */
static int card_read_block(const card_file* file, uint32_t number, uint8_t* into) {
    const uint32_t at = (number - file->first_block) * BlockBytes;
    const uint32_t size = (uint32_t)(disk_image_end - disk_image);
    memset(into, 0, BlockBytes);
    memcpy(into, disk_image + at, size - at < BlockBytes ? size - at : BlockBytes);
    return 0;
}

/* The callback: the bytes of the file from `offset` on, up to the end of
 * the block that holds `offset` (the core asks again for the rest). */
static int32_t read_card(void* context, uint32_t offset, uint8_t* into, uint32_t size) {
    card_file* file = (card_file*)context;
    if (offset >= file->size) {
        return 0;
    }
    const uint32_t number = file->first_block + offset / BlockBytes;
    if (file->block_number != number) {
        if (card_read_block(file, number, file->block) != 0) {
            file->block_number = UINT32_MAX;
            return -1;
        }
        file->block_number = number;
        ++file->block_reads;
    }
    const uint32_t in_block = offset % BlockBytes;
    uint32_t count = BlockBytes - in_block;
    if (count > file->size - offset) {
        count = file->size - offset;
    }
    if (count > size) {
        count = size;
    }
    memcpy(into, file->block + in_block, count);
    return (int32_t)count;
}

/* ---- The run ---- */

static sector_server from_flash;
static sector_server from_card;

static int fail(const char* what, const sector_server* server) {
    BoardPrint("FAIL: ");
    BoardPrint(what);
    if (server != NULL && server->refusal.error != VARNOLT_OK) {
        char text[VARNOLT_TEXT_ROOM];
        varnolt_refusal_text(&server->refusal, text, sizeof text);
        BoardPrint(": ");
        BoardPrint(text);
    }
    BoardPrint("\n");
    return 1;
}

static int contains(const uint8_t* bytes, size_t size, const char* text) {
    const size_t length = strlen(text);
    for (size_t at = 0; at + length <= size; ++at) {
        if (memcmp(bytes + at, text, length) == 0) {
            return 1;
        }
    }
    return 0;
}

int main(void) {
    BoardPaintStack();
    varnolt_memory_image flash = {disk_image, (uint32_t)(disk_image_end - disk_image)};
    static card_file card;
    card.first_block = 2048;
    card.size = flash.size;
    card.block_number = UINT32_MAX;
    if (sector_server_open(&from_flash, varnolt_read_memory, &flash).error != VARNOLT_OK) {
        return fail("the image in flash cannot be indexed", &from_flash);
    }
    if (sector_server_open(&from_card, read_card, &card).error != VARNOLT_OK) {
        return fail("the image on the card cannot be indexed", &from_card);
    }
    const varnolt_header* header = &from_flash.index.header;
    char summary[VARNOLT_TEXT_ROOM];
    varnolt_summary_text(header, summary, sizeof summary);
    BoardPrint(summary);
    BoardPrint("\n");

    /* The boot sector: the volume's label at byte 43. */
    const uint8_t* boot = sector_server_read(&from_flash, 0, 0, 1);
    if (boot == NULL || memcmp(boot + 43, "VARNOLT", 7) != 0) {
        return fail("no boot sector with the disk's label", &from_flash);
    }

    /* A drive's requests: a track's sectors in turn, both sides, stepping
     * out and back across the disk. Each sector comes the same both ways. */
    const uint32_t sectors = header->sectors_per_track;
    const uint32_t sides = varnolt_side_count(header);
    int found = 0;
    uint32_t served = 0;
    for (uint32_t pass = 0; pass < 2; ++pass) {
        for (uint32_t step = 0; step <= (uint32_t)(header->last_track - header->first_track); ++step) {
            const uint32_t track = pass == 0 ? header->first_track + step : header->last_track - step;
            for (uint32_t side = 0; side < sides; ++side) {
                for (uint32_t sector = 1; sector <= sectors; ++sector) {
                    const uint8_t* a = sector_server_read(&from_flash, track, side, sector);
                    const uint8_t* b = sector_server_read(&from_card, track, side, sector);
                    if (a == NULL || b == NULL) {
                        return fail("a sector of the disk is not served",
                                    a == NULL ? &from_flash : &from_card);
                    }
                    if (memcmp(a, b, VARNOLT_SECTOR_BYTES) != 0) {
                        return fail("a sector differs between flash and card", NULL);
                    }
                    if (!found && contains(a, VARNOLT_SECTOR_BYTES, "Hello from an Atari ST floppy")) {
                        found = 1;
                        BoardPrint("the text of HELLO.TXT is on track ");
                        BoardPrintNumber(track);
                        BoardPrint("\n");
                    }
                    ++served;
                }
            }
        }
    }
    if (!found) {
        return fail("the text of HELLO.TXT is on no sector", NULL);
    }
    if (sector_server_read(&from_flash, header->first_track, 0, sectors + 1) != NULL ||
        from_flash.refusal.error != VARNOLT_OK) {
        return fail("a sector past the track's last is served", &from_flash);
    }
    if (sector_server_read(&from_flash, header->last_track + 1u, 0, 1) != NULL ||
        from_flash.refusal.error != VARNOLT_E_NO_SUCH_TRACK) {
        return fail("a track past the disk's last is not refused as such", &from_flash);
    }
    /* One expansion per track and side and pass (from flash, the boot
     * sector's is the first pass's first, and the two last requests each
     * took one): the cache served every other sector. */
    const uint32_t expansions = 2 * (uint32_t)varnolt_record_count(header);
    if (from_card.expansions != expansions || from_flash.expansions != expansions + 2) {
        return fail("the track cache missed more often than once per track", NULL);
    }
    BoardPrintNumber(served);
    BoardPrint(" sectors served from ");
    BoardPrintNumber(from_card.expansions);
    BoardPrint(" track expansions; card blocks read: ");
    BoardPrintNumber(card.block_reads);
    BoardPrint("\nstack used at most: ");
    BoardPrintNumber(BoardStackUsed());
    BoardPrint(" bytes\n");
    return 0;
}
