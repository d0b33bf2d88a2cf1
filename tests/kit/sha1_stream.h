/* SHA-1 of bytes handed over in pieces, in C, for comparing what the tests
   on a computer and the firmware on a board convert with the digests of
   the tests' tables. */
#ifndef VARNOLT_TESTS_SHA1_STREAM_H
#define VARNOLT_TESTS_SHA1_STREAM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t state[5];
    uint64_t length; /* bytes so far */
    uint8_t block[64];
} Sha1;

void Sha1Start(Sha1* sha);
void Sha1Add(Sha1* sha, const uint8_t* bytes, size_t size);
/* The digest as 40 lower-case hex digits and a NUL. */
void Sha1Finish(Sha1* sha, char hex[41]);

#ifdef __cplusplus
}
#endif

#endif
