// Copying and searching bytes at any alignment, for the core's readers and
// its expander. Where the processor loads words at any address, memcpy
// does it well; on little-endian Thumb-1 cores (ARMv6-M: the Cortex-M0 and
// M0+), which fault on an unaligned word and whose C library copies byte
// by byte between addresses that differ in alignment, the core copies and
// searches a word at a time itself, from aligned words only
// (thumb1_words.cpp), and expands with them.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace varnolt {

#if defined(__thumb__) && !defined(__thumb2__) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define VARNOLT_WORDS_BY_HAND 1

// n bytes from `from` to `to`, which do not overlap.
void CopyBytes(uint8_t* to, const uint8_t* from, size_t n);

#else
inline void CopyBytes(uint8_t* const to, const uint8_t* const from, const size_t n) {
    memcpy(to, from, n);
}
#endif

}  // namespace varnolt
