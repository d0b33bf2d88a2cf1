/* A floppy emulator's side of an MSA image: "read sector S of track T,
 * side H", in any order, from an image held in flash or read through a
 * callback (from an SD card, say), with one track kept expanded. The
 * image is indexed once when opened; a request for another track expands
 * that one into the cache, and every sector of the track in the cache is
 * then served from it.
 *
 * Memory: the struct below, about 26 KB (the track cache of 25,600 bytes
 * and the index of 672 bytes), allocated by the caller, statically in a
 * firmware. No heap, no state outside the struct.
 *
 * An example to copy into a firmware with the core (see docs/embedding.md).
 * Copyright the varnolt developers. MIT licence (see LICENSE). */
#ifndef SECTOR_SERVER_H
#define SECTOR_SERVER_H

#include <stdbool.h>
#include <stdint.h>

#include "varnolt.h"

/* 84 tracks of 2 sides: every floppy a drive can step to. */
#define SECTOR_SERVER_MAX_RECORDS (84 * 2)

typedef struct sector_server {
    varnolt_read_fn read;
    void* context;
    varnolt_index index;
    uint32_t offsets[SECTOR_SERVER_MAX_RECORDS];
    /* The cache: the track cached_track of side cached_side, as
     * varnolt_expand_track gave it in `cached`, when has_track. */
    uint8_t track[VARNOLT_MAX_TRACK_BYTES];
    varnolt_track cached;
    uint32_t cached_track;
    uint32_t cached_side;
    bool has_track;
    /* Why the last call failed (VARNOLT_OK when it did not, or when the
     * track has no such sector). */
    varnolt_refusal refusal;
    uint32_t expansions; /* tracks expanded so far: the cache's misses */
} sector_server;

/* Indexes the image that `read` hands over with `context` (kept for every
 * later request). VARNOLT_OK, or why the image cannot be served. */
varnolt_refusal sector_server_open(sector_server* server, varnolt_read_fn read, void* context);

/* The 512 bytes of sector `sector` (numbered from 1, as on the disk) of
 * track `track`, side `side` (0 or 1), inside the cache: valid until the
 * next call. NULL when the track has no such sector (server->refusal is
 * VARNOLT_OK: a drive answers "record not found"), or when the track
 * cannot be read or expanded (server->refusal says why). */
const uint8_t* sector_server_read(sector_server* server, uint32_t track, uint32_t side, uint32_t sector);

#endif
