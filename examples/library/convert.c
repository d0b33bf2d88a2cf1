/* A program in C on the installed library, built with pkg-config:
 *
 *     cc -std=c99 convert.c $(pkg-config --cflags --libs varnolt) -o convert
 *     ./convert IMAGE.msa IMAGE.st
 *
 * It converts the MSA image into a plain ST image with the streaming calls,
 * reading the image a piece at a time, as the varnolt program does.
 *
 * Copyright the varnolt developers. MIT licence (see LICENSE). */
#include <stdio.h>

#include "varnolt.h"

/* A record's bytes at most, and a piece read from the file. */
#define RECORD_ROOM (VARNOLT_RECORD_LENGTH_BYTES + VARNOLT_MAX_TRACK_BYTES)
#define PIECE 4096

static uint8_t input[RECORD_ROOM + PIECE];
static uint8_t track[VARNOLT_MAX_TRACK_BYTES];

static int refuse(const char* const name, const varnolt_refusal* const refusal) {
    char text[VARNOLT_TEXT_ROOM];
    varnolt_refusal_text(refusal, text, sizeof text);
    fprintf(stderr, "convert: %s: %s\n", name, text);
    return 1;
}

int main(const int argc, char** const argv) {
    FILE* in;
    FILE* out;
    size_t size;
    size_t start = 0;
    int ended = 0;
    varnolt_header header;
    varnolt_refusal refusal;
    varnolt_record_loop loop;
    varnolt_progress step;
    varnolt_track report;
    char text[VARNOLT_TEXT_ROOM];

    if (argc != 3) {
        fprintf(stderr, "usage: convert IMAGE.msa IMAGE.st\n");
        return 2;
    }
    if (varnolt_api_version() != VARNOLT_API_VERSION) {
        fprintf(stderr, "convert: libvarnolt has interface %u, varnolt.h %d\n",
                (unsigned)varnolt_api_version(), VARNOLT_API_VERSION);
        return 1;
    }
    in = fopen(argv[1], "rb");
    if (in == NULL) {
        perror(argv[1]);
        return 1;
    }
    size = fread(input, 1, VARNOLT_HEADER_BYTES, in);
    refusal = varnolt_parse_header(input, size, &header);
    if (refusal.error == VARNOLT_OK) {
        refusal = varnolt_check_geometry(&header);
    }
    if (refusal.error != VARNOLT_OK) {
        fclose(in);
        return refuse(argv[1], &refusal);
    }
    varnolt_summary_text(&header, text, sizeof text);
    printf("%s\n", text);
    out = fopen(argv[2], "wb");
    if (out == NULL) {
        perror(argv[2]);
        fclose(in);
        return 1;
    }

    loop = varnolt_start_records(&header);
    size = 0;
    do {
        step = varnolt_convert_records(&loop, input + start, size - start, ended != 0, track, sizeof track,
                                       &report, 1);
        if (fwrite(track, 1, step.produced, out) != step.produced) {
            perror(argv[2]);
            break;
        }
        if (step.finished == 1) {
            putchar(report.letter);
        }
        start += step.consumed;
        if (!step.done && step.failure.error == VARNOLT_OK && size - start < step.needed) {
            /* What is left moves to the start; a piece more goes after it. */
            size_t i;
            for (i = start; i < size; ++i) {
                input[i - start] = input[i];
            }
            size -= start;
            start = 0;
            size += fread(input + size, 1, PIECE, in);
            ended = size - start < step.needed && (feof(in) || ferror(in));
        }
    } while (!step.done && step.failure.error == VARNOLT_OK);
    putchar('\n');
    fclose(in);
    if (fclose(out) != 0 || !step.done) {
        return step.failure.error != VARNOLT_OK ? refuse(argv[1], &step.failure) : 1;
    }
    return 0;
}
