// Synthetic disk contents for the benchmarks: tracks that look like those of
// a used Atari ST floppy, made from a seed so that every run measures the
// same bytes.
#pragma once

#include <cstdint>
#include <span>

namespace varnolt::bench {

// A small pseudo-random generator (xorshift64*); the same seed gives the same
// bytes on every machine.
struct Random {
    std::uint64_t state = 0x9E3779B97F4A7C15u;
};

Random SeedRandom(std::uint64_t seed);
std::uint64_t NextRandom(Random& random);

// Fills `bytes` with random bytes: what a disk full of packed archives holds,
// and what no MSA packer can shrink.
void FillRandom(std::span<std::uint8_t> bytes, Random& random);

// The first track of a freshly written disk, `track` a whole number of
// 512-byte sectors, at least 9: a boot sector with its parameter block and
// some code, both copies of a two-sector FAT with the cluster chains of four
// files, two directory sectors with a volume label and four file entries,
// then sectors of those files: text, program code, and the unused slack at
// the end of a file.
void FillBootTrack(std::span<std::uint8_t> track, Random& random);

// A track from the data area of a used disk: each sector holds text, program
// code, zeros (unused space) or the 0xE5 fill of a freshly formatted sector,
// chosen at random.
void FillDataTrack(std::span<std::uint8_t> track, Random& random);

}  // namespace varnolt::bench
