/* varnolt.h from C: compiled as C99 with every warning, linked by the C
 * compiler with the core alone (no C++ library), it serves the sectors of
 * a small image held in memory as a floppy emulator would, and says what
 * a track the image lacks is. Exit status 0 when all is as expected. */
#include <stdio.h>
#include <string.h>

#include "varnolt.h"

/* Two tracks of one side, 1 sector each: a run of 512 'A's, then "xy" and
 * a run of 510 zeros. */
static const uint8_t image[] = {
    0x0E, 0x0F, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04,
    0xE5, 'A',  0x02, 0x00, 0x00, 0x06, 'x',  'y',  0xE5, 0x00, 0x01, 0xFE,
};

static int failures = 0;

static void expect(const int holds, const char* const what) {
    if (!holds) {
        fprintf(stderr, "c_interface_test: %s\n", what);
        ++failures;
    }
}

int main(void) {
    varnolt_memory_image memory;
    uint32_t offsets[VARNOLT_INDEX_ENTRIES(2, 1)];
    varnolt_index index;
    uint8_t track[VARNOLT_MAX_TRACK_BYTES];
    varnolt_track expanded;
    varnolt_refusal refusal;
    char text[VARNOLT_TEXT_ROOM];

    memory.bytes = image;
    memory.size = (uint32_t)sizeof image;
    refusal = varnolt_build_index(varnolt_read_memory, &memory, offsets, 2, &index);
    expect(refusal.error == VARNOLT_OK, "the index is built");
    expect(index.record_count == 2 && offsets[0] == 10 && offsets[1] == 16, "the offsets of the records");

    refusal =
        varnolt_expand_track(&index, varnolt_read_memory, &memory, 1, 0, track, sizeof track, &expanded);
    expect(refusal.error == VARNOLT_OK, "track 1 expands");
    expect(expanded.size == 512 && expanded.full_size == 512 && expanded.letter == 'c', "track 1's report");
    expect(track[0] == 'x' && track[1] == 'y' && track[2] == 0 && track[511] == 0, "track 1's bytes");

    refusal =
        varnolt_expand_track(&index, varnolt_read_memory, &memory, 0, 0, track, sizeof track, &expanded);
    expect(refusal.error == VARNOLT_OK && expanded.record == 1, "track 0 expands");
    expect(track[0] == 'A' && track[511] == 'A', "track 0's bytes");

    refusal =
        varnolt_expand_track(&index, varnolt_read_memory, &memory, 0, 1, track, sizeof track, &expanded);
    expect(refusal.error == VARNOLT_E_NO_SUCH_TRACK, "a single-sided image has no side 1");
    expect(varnolt_refusal_text(&refusal, text, sizeof text) == strlen("has no track 0 side 1") &&
               strcmp(text, "has no track 0 side 1") == 0,
           "the text of a track the image lacks");

    return failures == 0 ? 0 : 1;
}
