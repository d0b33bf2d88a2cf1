// Copying and searching bytes at any alignment, for the core's readers and
// its expander. Where the processor loads words at any address, memcpy
// does it well; on Thumb-1 cores (ARMv6-M: the Cortex-M0 and M0+), which
// fault on an unaligned word and whose C library copies byte by byte
// between addresses that differ in alignment, the core copies and searches
// a word at a time itself, from aligned words only.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "core/msa_format.h"

namespace varnolt {

#if defined(__thumb__) && !defined(__thumb2__) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define VARNOLT_WORDS_BY_HAND 1
// A word that may hold any bytes, read and written where bytes are.
using AnyWord = uint32_t __attribute__((may_alias));

inline bool Aligned(const void* const at) {
    return (reinterpret_cast<uintptr_t>(at) & 3U) == 0;
}

// n bytes from `from` to `to`, which do not overlap: the destination's
// words are each built from the two aligned source words it straddles.
inline void CopyBytes(uint8_t* to, const uint8_t* from, size_t n) {
    constexpr size_t Short = 12;  // fewer are copied a byte at a time
    if (n >= Short) {
        while (!Aligned(to)) {
            *to++ = *from++;
            --n;
        }
        const auto skew = static_cast<unsigned>(reinterpret_cast<uintptr_t>(from) & 3U);
        if (skew == 0) {
            memcpy(to, from, n);
            return;
        }
        // Each aligned word read holds a byte that is copied: none is read
        // outside the words of `from`'s bytes.
        const auto* source = reinterpret_cast<const AnyWord*>(from - skew);
        auto* target = reinterpret_cast<AnyWord*>(to);
        const unsigned low = 8 * skew;
        const unsigned high = 32 - low;
        uint32_t previous = *source++;
        for (; n >= 4; n -= 4) {
            const uint32_t word = *source++;
            *target++ = (previous >> low) | (word << high);
            previous = word;
        }
        to = reinterpret_cast<uint8_t*>(target);
        from = reinterpret_cast<const uint8_t*>(source) - 4 + skew;
    }
    while (n-- > 0) {
        *to++ = *from++;
    }
}

// The place of the first run marker in bytes[at, end), or `end`: four
// bytes at a time from an aligned word on. A byte is a marker when it is
// zero after XOR with the marker; the first byte so flagged is exact.
inline size_t FindMarker(const uint8_t* const bytes, size_t at, const size_t end) {
    while (at < end && !Aligned(bytes + at)) {
        if (bytes[at] == RunMarker) {
            return at;
        }
        ++at;
    }
    constexpr uint32_t Ones = 0x01010101;
    constexpr uint32_t Highs = 0x80808080;
    for (; end - at >= 4; at += 4) {
        const uint32_t x = *reinterpret_cast<const AnyWord*>(bytes + at) ^ (Ones * RunMarker);
        if (((x - Ones) & ~x & Highs) != 0) {
            break;
        }
    }
    while (at < end && bytes[at] != RunMarker) {
        ++at;
    }
    return at;
}
#else
inline void CopyBytes(uint8_t* const to, const uint8_t* const from, const size_t n) {
    memcpy(to, from, n);
}
#endif

}  // namespace varnolt
