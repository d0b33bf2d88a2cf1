/* SHA-1 of bytes handed over in pieces, for comparing what the firmware
   expands with the digests of the tests' tables. */
#ifndef VARNOLT_FIRMWARE_SHA1_H
#define VARNOLT_FIRMWARE_SHA1_H

#include <stddef.h>
#include <stdint.h>

typedef struct {
    uint32_t state[5];
    uint64_t length; /* bytes so far */
    uint8_t block[64];
} Sha1;

void Sha1Start(Sha1* sha);
void Sha1Add(Sha1* sha, const uint8_t* bytes, size_t size);
/* The digest as 40 lower-case hex digits and a NUL. */
void Sha1Finish(Sha1* sha, char hex[41]);

#endif
