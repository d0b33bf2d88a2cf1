/*
 * Fills caller-owned byte spans with made-up floppy contents: random bytes, a boot track with its
 * file system tables, or a data track of mixed sectors. The two track fillers cut their span into
 * 512-byte sectors and hand them to small helpers for text, code or tables. Random choices draw
 * from the one generator the caller passes by reference, so the bytes depend on its state and on
 * the order of the draws; adding, removing or moving a draw changes what is generated after it.
 */
#include "disk_content.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace varnolt::bench {

namespace {

constexpr std::size_t Sector = 512;

// The result lies in 0 to bound - 1, so bound must not be zero.
std::size_t Below(Random& random, const std::size_t bound) {
    return static_cast<std::size_t>(NextRandom(random) % bound);
}

void PutLittleWord(std::uint8_t* const at, const std::uint16_t word) {
    at[0] = static_cast<std::uint8_t>(word & 0xFF);
    at[1] = static_cast<std::uint8_t>(word >> 8);
}

// Lines of English-looking words ending in CR LF, as a text file holds.
void FillText(std::span<std::uint8_t> bytes, Random& random) {
    static constexpr std::array<std::string_view, 24> Words = {
        "the",   "disk",  "game",     "level", "score", "player", "atari", "sprite",
        "sound", "press", "fire",     "to",    "start", "of",     "and",   "a",
        "load",  "save",  "joystick", "high",  "music", "demo",   "menu",  "copy"};
    std::size_t at = 0;
    std::size_t column = 0;
    while (at < bytes.size()) {
        const std::string_view word = Words[Below(random, Words.size())];
        // The gap goes after the word, so a line can run past 64 characters: at column 60,
        // "joystick" makes 68, is still written, and CR LF follows.
        const std::string_view gap = column + word.size() > 64 ? "\r\n" : " ";
        column = gap == " " ? column + word.size() + 1 : 0;
        for (const std::string_view piece : {word, gap}) {
            for (const char c : piece) {
                if (at == bytes.size()) {
                    // The text stops wherever the span ends, even inside a word or between CR and
                    // LF.
                    return;
                }
                bytes[at++] = static_cast<std::uint8_t>(c);
            }
        }
    }
}

// 68000 code: big-endian words, many of them zero (short offsets, cleared
// registers) or common opcodes, the rest anything (0xE5 included).
void FillCode(std::span<std::uint8_t> bytes, Random& random) {
    static constexpr std::array<std::uint16_t, 6> Common = {0x4E75, 0x4E71, 0x2F00, 0x41F9, 0x6100, 0x3F3C};
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        // Picks 0 to 2 give a zero word, 3 and 4 a listed opcode, 5 to 9 a random word: about 30,
        // 20 and 50 percent.
        const std::size_t pick = Below(random, 10);
        const std::uint16_t word = pick < 3   ? 0
                                   : pick < 5 ? Common[Below(random, Common.size())]
                                              : static_cast<std::uint16_t>(NextRandom(random));
        bytes[at] = static_cast<std::uint8_t>(word >> 8);
        bytes[at + 1] = static_cast<std::uint8_t>(word & 0xFF);
    }
}

// The boot sector: a branch over the parameter block of a 720 KB disk, the
// block, some loader code, zeros and the checksum word.
void FillBootSector(std::span<std::uint8_t> sector, Random& random) {
    std::fill(sector.begin(), sector.end(), std::uint8_t{0});
    std::uint8_t* const s = sector.data();
    s[0] = 0x60;  // BRA.S over the block
    // The displacement counts from the byte after this word, so the branch lands at 2 + 0x38 =
    // 0x3A, where the code filled in below begins. Change both together.
    s[1] = 0x38;
    std::memcpy(s + 2, "VARNLT", 6);
    s[8] = static_cast<std::uint8_t>(NextRandom(random));  // serial number
    s[9] = static_cast<std::uint8_t>(NextRandom(random));
    s[10] = static_cast<std::uint8_t>(NextRandom(random));
    PutLittleWord(s + 11, 512);  // bytes per sector
    s[13] = 2;                   // sectors per cluster
    PutLittleWord(s + 14, 1);    // reserved sectors
    s[16] = 2;                   // FATs
    PutLittleWord(s + 17, 112);  // root directory entries
    PutLittleWord(s + 19, 1440);
    // The media byte has to agree with the low byte of the first FAT entry, 0xFF9 in FillFat.
    s[21] = 0xF9;
    PutLittleWord(s + 22, 2);  // sectors per FAT
    PutLittleWord(s + 24, 9);  // sectors per track
    PutLittleWord(s + 26, 2);  // sides
    FillCode(sector.subspan(0x3A, 0x100), random);
    s[510] = static_cast<std::uint8_t>(NextRandom(random));
    s[511] = static_cast<std::uint8_t>(NextRandom(random));
}

// A 12-bit FAT: the media bytes, then four files in consecutive clusters
// from cluster 2, each cluster pointing to the next and the last to 0xFFF.
void FillFat(std::span<std::uint8_t> fat) {
    std::fill(fat.begin(), fat.end(), std::uint8_t{0});
    // Lengths in clusters of 1024 bytes, which must match the start clusters and sizes in
    // FillDirectory: 2900 bytes need 3 clusters, so the file at cluster 2 is followed by one at 5;
    // 41000 bytes need 41, so the next starts at 46.
    static constexpr std::array<std::uint16_t, 4> FileClusters = {3, 41, 7, 12};
    // The chains use entries 2 to 64, and the zeros after them mean free clusters. Keep the count
    // even, since entries are packed in pairs.
    std::array<std::uint16_t, 80> entries{};
    entries[0] = 0xFF9;
    entries[1] = 0xFFF;
    std::uint16_t cluster = 2;
    for (const std::uint16_t length : FileClusters) {
        for (std::uint16_t i = 0; i < length; ++i, ++cluster) {
            entries[cluster] = i + 1 == length ? 0xFFF : static_cast<std::uint16_t>(cluster + 1);
        }
    }
    // Two 12-bit entries share three bytes: the low byte of a, a nibble of each, the high byte of
    // b. Entries 2 and 3 hold 3 and 4 and become 03 40 00.
    for (std::size_t pair = 0; pair * 2 + 1 < entries.size(); ++pair) {
        const std::uint32_t a = entries[pair * 2];
        const std::uint32_t b = entries[pair * 2 + 1];
        fat[pair * 3] = static_cast<std::uint8_t>(a & 0xFF);
        fat[pair * 3 + 1] = static_cast<std::uint8_t>((a >> 8) | ((b & 0x0F) << 4));
        fat[pair * 3 + 2] = static_cast<std::uint8_t>(b >> 4);
    }
}

// Root directory: the volume label and four files; the rest unused (zeros).
void FillDirectory(std::span<std::uint8_t> directory, Random& random) {
    std::fill(directory.begin(), directory.end(), std::uint8_t{0});
    struct Entry {
        const char* name;  // 8 + 3 characters, space padded
        std::uint8_t attributes;
        std::uint16_t cluster;
        std::uint32_t size;
    };
    static constexpr std::array<Entry, 5> Entries = {{{"VARNOLT    ", 0x08, 0, 0},
                                                      {"README  TXT", 0x20, 2, 2900},
                                                      {"GAME    PRG", 0x20, 5, 41000},
                                                      {"HISCORE DAT", 0x20, 46, 6600},
                                                      {"LEVELS  DAT", 0x20, 53, 11800}}};
    for (std::size_t i = 0; i < Entries.size(); ++i) {
        std::uint8_t* const e = directory.data() + i * 32;
        // Copies the 11 name characters without the string's terminating zero; the attribute byte
        // follows directly.
        std::memcpy(e, Entries[i].name, 11);
        e[11] = Entries[i].attributes;
        PutLittleWord(e + 22, static_cast<std::uint16_t>(NextRandom(random)));  // time
        PutLittleWord(e + 24, static_cast<std::uint16_t>(NextRandom(random)));  // date
        PutLittleWord(e + 26, Entries[i].cluster);
        // The 32-bit size is stored low word first: 41000 is 0xA028 and becomes 28 A0 00 00.
        PutLittleWord(e + 28, static_cast<std::uint16_t>(Entries[i].size & 0xFFFF));
        PutLittleWord(e + 30, static_cast<std::uint16_t>(Entries[i].size >> 16));
    }
}

}  // namespace

Random SeedRandom(const std::uint64_t seed) {
    Random random;
    // The multiplier is odd, so different seeds give different products modulo 2^64; seed 0 keeps
    // the default state.
    random.state ^= seed * 0xD1B54A32D192ED03u;
    // Zero is a fixed point of the shifts and XORs: from it NextRandom would return 0 forever.
    if (random.state == 0) {
        random.state = 1;
    }
    return random;
}

// Advances the state by three shift-and-XOR steps and returns it multiplied. The product is not
// stored back, so the next state depends on the shifts alone.
std::uint64_t NextRandom(Random& random) {
    random.state ^= random.state >> 12;
    random.state ^= random.state << 25;
    random.state ^= random.state >> 27;
    return random.state * 0x2545F4914F6CDD1Du;
}

void FillRandom(const std::span<std::uint8_t> bytes, Random& random) {
    std::size_t at = 0;
    // One draw covers eight bytes, and the tail takes a draw per byte: 11 bytes use 1 + 3 draws.
    for (; at + 8 <= bytes.size(); at += 8) {
        const std::uint64_t word = NextRandom(random);
        std::memcpy(bytes.data() + at, &word, 8);
    }
    for (; at < bytes.size(); ++at) {
        bytes[at] = static_cast<std::uint8_t>(NextRandom(random));
    }
}

void FillBootTrack(const std::span<std::uint8_t> track, Random& random) {
    FillBootSector(track.subspan(0, Sector), random);
    FillFat(track.subspan(Sector, 2 * Sector));
    // FillFat draws nothing random, so this copy is identical to the first.
    FillFat(track.subspan(3 * Sector, 2 * Sector));
    FillDirectory(track.subspan(5 * Sector, 2 * Sector), random);
    // README.TXT ends in the first data sector; the slack after it is zero.
    const std::span<std::uint8_t> text = track.subspan(7 * Sector, Sector);
    // Gives 100 to 399 bytes of text, so the 512-byte sector keeps at least 113 bytes of slack.
    const std::size_t textEnd = 100 + Below(random, 300);
    FillText(text.first(textEnd), random);
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(textEnd), text.end(), std::uint8_t{0});
    // GAME.PRG from there on.
    FillCode(track.subspan(8 * Sector), random);
}

void FillDataTrack(const std::span<std::uint8_t> track, Random& random) {
    // A trailing part shorter than a sector is left untouched.
    for (std::size_t at = 0; at + Sector <= track.size(); at += Sector) {
        const std::span<std::uint8_t> sector = track.subspan(at, Sector);
        // Drawn anew for each sector: about 30 percent each of text, code and zeros, and 10
        // percent 0xE5.
        const std::size_t kind = Below(random, 10);
        if (kind < 3) {
            FillText(sector, random);
        } else if (kind < 6) {
            FillCode(sector, random);
        } else if (kind < 9) {
            std::fill(sector.begin(), sector.end(), std::uint8_t{0});
        } else {
            std::fill(sector.begin(), sector.end(), std::uint8_t{0xE5});
        }
    }
}

}  // namespace varnolt::bench
