// SHA-1 as FIPS 180-4 describes it: 512-bit blocks, the message padded with
// a 1 bit, zeros and its length in bits, eighty rounds per block.
#include "sha1.h"

#include <array>
#include <bit>
#include <cstddef>

namespace varnolt::test {
namespace {

// Mixes one block of 64 readable bytes into state, which carries the result on to the next block.
void Compress(std::array<std::uint32_t, 5>& state, const std::uint8_t* block) {
    std::array<std::uint32_t, 80> w{};
    for (std::size_t i = 0; i < 16; ++i) {
        // Words are big-endian whatever the host: bytes 61 62 63 80 (hex) give 0x61626380.
        w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
               std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
    }
    for (std::size_t i = 16; i < 80; ++i) {
        // Each word needs ones up to 16 places back, so they are filled in ascending order.
        w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    std::uint32_t a = state[0];
    std::uint32_t b = state[1];
    std::uint32_t c = state[2];
    std::uint32_t d = state[3];
    std::uint32_t e = state[4];
    for (std::size_t i = 0; i < 80; ++i) {
        std::uint32_t f = 0;
        std::uint32_t k = 0;
        if (i < 20) {
            // Bit by bit, b chooses: c where it is 1, d where it is 0.
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            // The majority: a bit is set when at least two of the three have it.
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        // Unsigned sums wrap modulo 2^32, as the algorithm requires. The new value is taken before
        // the variables shift along, from e back to a, so none is overwritten before it is copied.
        const std::uint32_t next = std::rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

}  // namespace

std::string Sha1Hex(const std::span<const std::uint8_t> bytes) {
    std::array<std::uint32_t, 5> state = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    // Rounds down to full blocks: 130 bytes give 128, leaving 2 for the tail.
    const std::size_t whole = bytes.size() / 64 * 64;
    for (std::size_t at = 0; at < whole; at += 64) {
        Compress(state, bytes.data() + at);
    }
    // The tail, the 1 bit, zeros and the 64-bit length: one or two blocks.
    std::array<std::uint8_t, 128> tail{};
    const std::size_t left = bytes.size() - whole;
    for (std::size_t i = 0; i < left; ++i) {
        tail[i] = bytes[whole + i];
    }
    // At most 63 bytes are left, so the marker byte fits even in the first block.
    tail[left] = 0x80;
    // The marker and the length take 9 bytes: 55 left over fill 64 exactly, while 56 need a second
    // block.
    const std::size_t tailSize = left < 56 ? 64 : 128;
    const std::uint64_t bits = std::uint64_t{bytes.size()} * 8;
    for (std::size_t i = 0; i < 8; ++i) {
        // Stores the length big-endian, from the last byte backwards: a 3-byte message has 24
        // bits, so the final byte is 0x18.
        tail[tailSize - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    for (std::size_t at = 0; at < tailSize; at += 64) {
        Compress(state, tail.data() + at);
    }
    static constexpr char Hex[] = "0123456789abcdef";
    std::string digest;
    for (const std::uint32_t word : state) {
        // Highest four bits first, with leading zeros kept, so the digest has 40 digits.
        for (int shift = 28; shift >= 0; shift -= 4) {
            digest += Hex[(word >> shift) & 0xF];
        }
    }
    return digest;
}

}  // namespace varnolt::test
