/* Copyright the varnolt developers. MIT licence (see LICENSE). */
#include "sector_server.h"

#include <stddef.h>

varnolt_refusal sector_server_open(sector_server* server, varnolt_read_fn read, void* context) {
    server->read = read;
    server->context = context;
    /* Forgets a track cached from an earlier image, which would otherwise be served for a matching
       track and side. */
    server->has_track = false;
    server->expansions = 0;
    server->refusal =
        varnolt_build_index(read, context, server->offsets, SECTOR_SERVER_MAX_RECORDS, &server->index);
    return server->refusal;
}

const uint8_t* sector_server_read(sector_server* server, uint32_t track, uint32_t side, uint32_t sector) {
    /* Cleared first so that a cache hit or a missing sector does not report an older failure. */
    server->refusal.error = VARNOLT_OK;
    if (!server->has_track || server->cached_track != track || server->cached_side != side) {
        /* Expansion writes into the cache buffer, so the cache counts as empty until it succeeds;
           after a failure the next request expands again instead of serving leftovers. */
        server->has_track = false;
        ++server->expansions;
        server->refusal = varnolt_expand_track(&server->index, server->read, server->context, track, side,
                                               server->track, sizeof server->track, &server->cached);
        if (server->refusal.error != VARNOLT_OK) {
            return NULL;
        }
        server->cached_track = track;
        server->cached_side = side;
        server->has_track = true;
    }
    /* A short track (a packed record that expands short) lacks its last
     * sectors. */
    if (sector == 0 || sector > server->cached.size / VARNOLT_SECTOR_BYTES) {
        return NULL;
    }
    /* Sectors count from 1, so sector 3 starts at byte 1024. */
    return server->track + (size_t)(sector - 1) * VARNOLT_SECTOR_BYTES;
}
