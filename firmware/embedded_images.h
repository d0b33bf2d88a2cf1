/* The MSA images a test firmware holds in its flash, as the build embeds
   them (a generated assembly file with .incbin of each file): a table that
   ends with an entry whose name is NULL. */
#ifndef VARNOLT_FIRMWARE_EMBEDDED_IMAGES_H
#define VARNOLT_FIRMWARE_EMBEDDED_IMAGES_H

#include <stdint.h>

typedef struct {
    const char* name;     /* the file's path from the folder of its table (fuzz/, the corpus's msa/) */
    const uint8_t* bytes; /* the whole file */
    uint32_t size;
    /* An image of the corpus: the SHA-1 of its ST image from the corpus's
       table, which says that every one converts without error. "" for a
       file of the tests' own table of outcomes. */
    const char* sha1;
} EmbeddedImage;

extern const EmbeddedImage embeddedImages[];

#endif
