/* SHA-1 as FIPS 180-4 describes it: 512-bit blocks, the message padded with
   a 1 bit, zeros and its length in bits, eighty rounds per block. */
#include "sha1_stream.h"

static uint32_t Rotl(uint32_t word, unsigned by) {
    /* `by` must be from 1 to 31, as shifting a 32-bit word by 32 is undefined; the callers use 1,
       5 and 30. */
    return word << by | word >> (32 - by);
}

static void Compress(uint32_t state[5], const uint8_t* block) {
    uint32_t w[80];
    for (unsigned i = 0; i < 16; ++i) {
        /* Words are big-endian. The casts come before the shifts because a byte would otherwise be
           promoted to a signed int, and shifting it by 24 could reach the sign bit. */
        w[i] = (uint32_t)block[4 * i] << 24 | (uint32_t)block[4 * i + 1] << 16 |
               (uint32_t)block[4 * i + 2] << 8 | (uint32_t)block[4 * i + 3];
    }
    for (unsigned i = 16; i < 80; ++i) {
        w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (unsigned i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t next = Rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = next;
    }
    /* The result is added to the old state, modulo 2^32, which chains each block to those before
       it. */
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void Sha1Start(Sha1* sha) {
    static const uint32_t initial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    for (unsigned i = 0; i < 5; ++i) {
        sha->state[i] = initial[i];
    }
    sha->length = 0;
}

void Sha1Add(Sha1* sha, const uint8_t* bytes, size_t size) {
    /* Whole blocks straight from the bytes while none is begun. */
    while (sha->length % 64 == 0 && size >= 64) {
        Compress(sha->state, bytes);
        sha->length += 64;
        bytes += 64;
        size -= 64;
    }
    for (size_t i = 0; i < size; ++i) {
        /* length % 64 is the next free place in the block: after 70 bytes on a fresh state, one
           block is compressed and 6 bytes wait here. */
        sha->block[sha->length % 64] = bytes[i];
        ++sha->length;
        if (sha->length % 64 == 0) {
            Compress(sha->state, sha->block);
        }
    }
}

void Sha1Finish(Sha1* sha, char hex[41]) {
    /* Taken before the padding, since Sha1Add counts padding bytes too. */
    const uint64_t bits = sha->length * 8;
    static const uint8_t one = 0x80, zero = 0;
    Sha1Add(sha, &one, 1);
    /* Leaves 8 bytes for the length. A 3-byte message gets 0x80 and 52 zeros; one of 60 bytes runs
       on into a second block. */
    while (sha->length % 64 != 56) {
        Sha1Add(sha, &zero, 1);
    }
    uint8_t tail[8];
    for (unsigned i = 0; i < 8; ++i) {
        tail[i] = (uint8_t)(bits >> (56 - 8 * i));
    }
    Sha1Add(sha, tail, 8);
    static const char digits[] = "0123456789abcdef";
    for (unsigned i = 0; i < 40; ++i) {
        /* Eight digits per word, highest first: i = 9 takes state[1] >> 24, its second digit. */
        hex[i] = digits[(sha->state[i / 8] >> (28 - 4 * (i % 8))) & 0xF];
    }
    hex[40] = '\0';
}
