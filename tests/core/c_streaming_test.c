/* varnolt.h's streaming calls from C: compiled as C99 with every warning,
 * linked by the C compiler with the core alone (no C++ library), it
 * converts a small image fed to the record loop a byte at a time, as a
 * reader of a slow pipe would, then one whose second record is cut short,
 * and checks the library's version is the header's. Exit status 0 when all
 * is as expected. */
#include <stdio.h>
#include <string.h>

#include "varnolt.h"

/* Three tracks of one side, 1 sector each: a raw record of bytes 0 to 255
 * twice, a run of 512 'A's, and "xy" with a run of 98 zeros: 100 bytes,
 * a short track. */
static uint8_t image[10 + 2 + 512 + 6 + 8];
static const uint8_t header_bytes[] = {0x0E, 0x0F, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02};
static const uint8_t packed[] = {0x00, 0x04, 0xE5, 'A',  0x02, 0x00, 0x00,
                                 0x06, 'x',  'y',  0xE5, 0x00, 0x00, 98};

static int failures = 0;

static void expect(const int holds, const char* const what) {
    if (!holds) {
        fprintf(stderr, "c_streaming_test: %s\n", what);
        ++failures;
    }
}

/* What a whole conversion gave. */
typedef struct converted {
    uint8_t st[3 * 512];
    size_t size;
    char letters[4];
    uint32_t sizes[3];
    size_t tracks;
    varnolt_refusal failure;
} converted;

/* Converts image[0, size) after its header, handing the record loop one
 * more byte each time it has taken all it was given. */
static void convert(const size_t size, converted* const out) {
    varnolt_header header;
    varnolt_record_loop loop;
    varnolt_progress step;
    varnolt_track report;
    uint8_t track[VARNOLT_MAX_TRACK_BYTES];
    size_t start = VARNOLT_HEADER_BYTES;
    size_t fed = VARNOLT_HEADER_BYTES;

    memset(out, 0, sizeof *out);
    expect(varnolt_parse_header(image, size, &header).error == VARNOLT_OK, "the header is read");
    expect(varnolt_check_geometry(&header).error == VARNOLT_OK, "the geometry is accepted");
    loop = varnolt_start_records(&header);
    expect(loop.record_count == 3 && loop.full_size == 512 && loop.record == 1,
           "the loop starts at record 1");
    do {
        step = varnolt_convert_records(&loop, image + start, fed - start, fed == size, track, sizeof track,
                                       &report, 1);
        if (step.produced > 0 && out->size + step.produced <= sizeof out->st) {
            memcpy(out->st + out->size, track, step.produced);
            out->size += step.produced;
        }
        if (step.finished == 1 && out->tracks < 3) {
            out->letters[out->tracks] = report.letter;
            out->sizes[out->tracks] = report.size;
            ++out->tracks;
        }
        start += step.consumed;
        if (!step.done && step.failure.error == VARNOLT_OK && step.needed > fed - start) {
            expect(fed < size, "the loop waits for bytes only while there are more");
            ++fed;
        }
    } while (!step.done && step.failure.error == VARNOLT_OK && fed <= size);
    out->failure = step.failure;
}

int main(void) {
    converted got;
    char text[VARNOLT_TEXT_ROOM];
    size_t i;

    expect(varnolt_api_version() == VARNOLT_API_VERSION, "the library's version is the header's");

    memcpy(image, header_bytes, sizeof header_bytes);
    image[10] = 0x02;
    image[11] = 0x00;
    for (i = 0; i < 512; ++i) {
        image[12 + i] = (uint8_t)i;
    }
    memcpy(image + 12 + 512, packed, sizeof packed);

    convert(sizeof image, &got);
    expect(got.failure.error == VARNOLT_OK, "the image converts");
    expect(got.tracks == 3 && strcmp(got.letters, "ucc") == 0, "the letters: raw, packed, packed");
    expect(got.sizes[0] == 512 && got.sizes[1] == 512 && got.sizes[2] == 100, "the tracks' sizes");
    expect(got.size == 512 + 512 + 100, "the ST bytes are the tracks back to back");
    expect(got.st[255] == 255 && got.st[256] == 0 && got.st[512] == 'A' && got.st[1023] == 'A' &&
               got.st[1024] == 'x' && got.st[1025] == 'y' && got.st[1026] == 0 && got.st[1123] == 0,
           "the tracks' bytes");

    /* Cut inside the second record's data. */
    convert(12 + 512 + 4, &got);
    expect(got.tracks == 1 && got.size == 512, "the track before the cut is converted");
    expect(got.failure.error == VARNOLT_E_RECORD_CUT_SHORT && got.failure.about.record.record == 2,
           "the second record is cut short");
    expect(
        varnolt_refusal_text(&got.failure, text, sizeof text) == strlen("track record 2 of 3 is cut short") &&
            strcmp(text, "track record 2 of 3 is cut short") == 0,
        "the text of a record cut short");

    return failures == 0 ? 0 : 1;
}
