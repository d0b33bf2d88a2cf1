// The copy, the search and the expander of little-endian Thumb-1 cores
// (copy_bytes.h): words read from aligned addresses only, each holding a
// byte that is used, so that nothing is read outside the bytes given but
// within their own words. Elsewhere this file is empty.
#include "copy_bytes.h"

#ifdef VARNOLT_WORDS_BY_HAND
#include "msa_format.h"
#include "track_conversion.h"

namespace varnolt {
namespace {

// A word that may hold any bytes, read and written where bytes are.
using AnyWord = uint32_t __attribute__((may_alias));

bool Aligned(const void* const at) {
    return (reinterpret_cast<uintptr_t>(at) & 3U) == 0;
}

// `words` words to the aligned `target` from the bytes at `source` + Skew
// (`source` aligned): each made of the two source words it straddles, two
// at a time with one load and one store of both (the compiler makes two of
// each, and keeps too little in registers).
template <unsigned Skew>
void CopySkewed(AnyWord* target, const AnyWord* source, size_t words) {
    constexpr unsigned Low = 8 * Skew;
    constexpr unsigned High = 32 - Low;
    uint32_t previous = *source++;
    if (words >= 2) {
        // ldm and stm take their registers in ascending order (r7, the
        // frame pointer of a debug build, is left to the compiler).
        register uint32_t out asm("r4") = previous;
        register uint32_t a asm("r5");
        register uint32_t b asm("r6");
        uint32_t t = 0;
        const AnyWord* const last = source + (words & ~size_t{1});
        __asm__ volatile(
            ".syntax unified\n"
            "1:\n"
            "  ldm %[s]!, {%[a], %[b]}\n"
            "  lsrs %[out], %[out], %[low]\n"
            "  lsls %[t], %[a], %[high]\n"
            "  orrs %[out], %[t]\n"
            "  lsrs %[a], %[a], %[low]\n"
            "  lsls %[t], %[b], %[high]\n"
            "  orrs %[a], %[t]\n"
            "  stm %[d]!, {%[out], %[a]}\n"
            "  movs %[out], %[b]\n"
            "  cmp %[s], %[last]\n"
            "  bne 1b\n"
            ".syntax divided\n"
            : [s] "+l"(source), [d] "+l"(target), [out] "+l"(out), [a] "=&l"(a), [b] "=&l"(b), [t] "=&l"(t)
            : [last] "h"(last), [low] "I"(Low), [high] "I"(High)
            : "cc", "memory");
        previous = out;
        words &= 1;
    }
    if (words != 0) {
        *target = (previous >> Low) | (*source << High);
    }
}

// As CopySkewed, for a skew of 1 or 3 bytes (`low` 8 or 24), in less
// flash and more time.
void CopyOddSkew(AnyWord* target, const AnyWord* source, size_t words, const unsigned low) {
    const unsigned high = 32 - low;
    uint32_t previous = *source++;
    for (; words != 0; --words) {
        const uint32_t word = *source++;
        *target++ = (previous >> low) | (word << high);
        previous = word;
    }
}

constexpr size_t ShortCopy = 12;  // fewer bytes are copied one at a time
// Literal spans and runs this short, the common case in packed tracks,
// are copied and filled a byte at a time, cheaper than a call.
constexpr size_t ShortItem = 16;

}  // namespace

void CopyBytes(uint8_t* to, const uint8_t* from, size_t n) {
    if (n >= ShortCopy) {
        while (!Aligned(to)) {
            *to++ = *from++;
            --n;
        }
        const auto skew = static_cast<unsigned>(reinterpret_cast<uintptr_t>(from) & 3U);
        const size_t words = n / 4;
        auto* const target = reinterpret_cast<AnyWord*>(to);
        const auto* const source = reinterpret_cast<const AnyWord*>(from - skew);
        if (skew == 0) {
            memcpy(to, from, n);
            return;
        }
        if (skew == 2) {  // every second raw record of an image
            CopySkewed<2>(target, source, words);
        } else {
            CopyOddSkew(target, source, words, 8 * skew);
        }
        to += 4 * words;
        from += 4 * words;
        n -= 4 * words;
    }
    while (n-- > 0) {
        *to++ = *from++;
    }
}

namespace {

// The first run marker in [at, end), or `end`: four bytes at a time from
// an aligned word on. A byte is a marker when it is zero after XOR with the
// marker; the first byte so flagged is exact.
const uint8_t* FindMarker(const uint8_t* at, const uint8_t* const end) {
    while (at != end && !Aligned(at)) {
        if (*at == RunMarker) {
            return at;
        }
        ++at;
    }
    if (end - at >= 4) {
        // Each word: x = word ^ markers; a marker among its bytes when
        // (x - ones) & ~x & highs is not 0. The loop stops at the word that
        // has one, or before the last bytes that are no whole word.
        const uint8_t* const last = end - 4;
        uint32_t x = 0;
        uint32_t t = 0;
        __asm__ volatile(
            ".syntax unified\n"
            "1:\n"
            "  ldm %[w]!, {%[x]}\n"
            "  eors %[x], %[markers]\n"
            "  subs %[t], %[x], %[ones]\n"
            "  bics %[t], %[x]\n"
            "  tst %[t], %[highs]\n"
            "  bne 2f\n"
            "  cmp %[w], %[last]\n"
            "  bls 1b\n"
            "  adds %[w], #4\n"
            "2:\n"
            "  subs %[w], #4\n"
            ".syntax divided\n"
            : [w] "+l"(at), [x] "=&l"(x), [t] "=&l"(t)
            : [last] "l"(last), [markers] "l"(0xE5E5E5E5U), [ones] "l"(0x01010101U), [highs] "l"(0x80808080U)
            : "cc", "memory");
    }
    while (at != end && *at != RunMarker) {
        ++at;
    }
    return at;
}

// The items from `in` on, while each is a literal span shorter than
// ShortItem and a run of at most ShortItem bytes, with room for them in
// the record (up to `end`) and the track (up to `last`), a byte at a time;
// `in` and `out` are left at the first item that is not, which may be a
// span cut after ShortItem of its literals. The loop keeps `in` and `out`
// ShortItem bytes ahead, so that it reaches the span's bytes with a
// negative index that counts up to 0.
void ExpandShortItems(const uint8_t*& in, const uint8_t* const end, uint8_t*& out, uint8_t* const last) {
    static_assert(RunMarker == 0xE5 && ShortItem == 16 && RunItemSize == 4, "the loop's immediates");
    auto p = reinterpret_cast<uintptr_t>(in) + ShortItem;
    auto q = reinterpret_cast<uintptr_t>(out) + ShortItem;
    // ShortItem literals, or fewer and a run item, in the record: in +
    // ShortItem + RunItemSize <= end. (No record lies below the address 4
    // nor a track above 2^32 - ShortItem: a Cortex-M has its vectors and
    // its system registers there.)
    const uintptr_t pLimit = reinterpret_cast<uintptr_t>(end) - RunItemSize;
    uint32_t i = 0;
    uint32_t t = 0;
    uint32_t n = 0;
    uint32_t v = 0;
    __asm__ volatile(
        ".syntax unified\n"
        "1:\n"
        "  cmp %[p], %[pLimit]\n"
        "  bhi 5f\n"
        "  cmp %[q], %[last]\n"
        "  bhi 5f\n"
        "  movs %[i], #16\n"
        "  negs %[i], %[i]\n"
        "2:\n"  // the literals
        "  ldrb %[t], [%[p], %[i]]\n"
        "  cmp %[t], #0xE5\n"
        "  beq 3f\n"
        "  strb %[t], [%[q], %[i]]\n"
        "  adds %[i], #1\n"
        "  bne 2b\n"
        "  b 4f\n"  // ShortItem literals and more, perhaps
        "3:\n"      // a run item at p + i
        "  adds %[p], %[i]\n"
        "  adds %[q], %[i]\n"
        "  ldrb %[n], [%[p], #2]\n"
        "  lsls %[n], %[n], #8\n"
        "  ldrb %[t], [%[p], #3]\n"
        "  orrs %[n], %[t]\n"
        "  cmp %[n], #16\n"
        "  bhi 4f\n"
        "  adds %[t], %[q], %[n]\n"
        "  cmp %[t], %[last]\n"
        "  bhi 4f\n"
        "  ldrb %[v], [%[p], #1]\n"
        "  adds %[p], #20\n"
        "  negs %[n], %[n]\n"
        "  beq 6f\n"
        "7:\n"  // the run, from its end back
        "  strb %[v], [%[t], %[n]]\n"
        "  adds %[n], #1\n"
        "  bne 7b\n"
        "6:\n"
        "  movs %[q], %[t]\n"
        "  adds %[q], #16\n"
        "  b 1b\n"
        "4:\n"
        "  adds %[p], #16\n"
        "  adds %[q], #16\n"
        "5:\n"
        ".syntax divided\n"
        : [p] "+l"(p), [q] "+l"(q), [i] "=&l"(i), [t] "=&l"(t), [n] "=&l"(n), [v] "=&l"(v)
        : [pLimit] "r"(pLimit), [last] "r"(reinterpret_cast<uintptr_t>(last))
        : "cc", "memory");
    in = reinterpret_cast<const uint8_t*>(p - ShortItem);
    out = reinterpret_cast<uint8_t*>(q - ShortItem);
}

}  // namespace

// As track_conversion.cpp's, on pointers: short items by
// ExpandShortItems; a longer literal span searched a word at a time and
// copied by CopyBytes, a longer run filled by memset, and the items at the
// ends of the record and the room, one at a time.
ExpandResult ExpandTrack(const uint8_t* const from, const size_t size, uint8_t* const to,
                         const size_t capacity) {
    const uint8_t* in = from;
    const uint8_t* const end = from + size;
    uint8_t* out = to;
    uint8_t* const last = to + capacity;
    while (in != end) {
        ExpandShortItems(in, end, out, last);
        const size_t room = static_cast<size_t>(last - out);
        const auto span = static_cast<size_t>(FindMarker(in, end) - in);
        CopyBytes(out, in, Min(span, room));
        if (span > room) {
            // The literals that fit are there; the first that does not failed.
            return {VARNOLT_E_TRACK_OVERFLOW, static_cast<size_t>(in - from) + room, capacity};
        }
        out += span;
        in += span;
        if (in == end) {
            break;
        }

        if (end - in < static_cast<ptrdiff_t>(RunItemSize)) {
            return {VARNOLT_E_RUN_CUT_SHORT, static_cast<size_t>(in - from), static_cast<size_t>(out - to)};
        }
        const uint8_t value = in[1];
        const size_t count = ReadBigEndianWord(in + 2);
        if (count > static_cast<size_t>(last - out)) {
            return {VARNOLT_E_TRACK_OVERFLOW, static_cast<size_t>(in - from), static_cast<size_t>(out - to)};
        }
        memset(out, value, count);
        out += count;
        in += RunItemSize;
    }
    return {VARNOLT_OK, static_cast<size_t>(in - from), static_cast<size_t>(out - to)};
}

}  // namespace varnolt
#endif
