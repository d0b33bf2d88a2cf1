// The boot sector's parameters, and the words of every refusal and warning.
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fat12/fat12.h"

namespace varnolt::fat12 {
namespace {

// The little-endian word at `offset`; the caller guarantees the bytes.
std::uint32_t Word(const std::span<const std::uint8_t> bytes, const std::size_t offset) {
    // Each byte is widened before the shift, and the result does not depend on the host's byte
    // order or on alignment: bytes 00 02 give 0x0200, which is 512.
    return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8U;
}

// The little-endian 32-bit value in the four bytes from `offset`, low word first. The caller
// guarantees all four.
std::uint32_t Long(const std::span<const std::uint8_t> bytes, const std::size_t offset) {
    return Word(bytes, offset) | Word(bytes, offset + 2) << 16U;
}

// n & (n - 1) clears the lowest set bit, so only a power of two leaves 0: 512 & 511 is 0, but 768
// & 767 is 512. Zero would pass that test too and is ruled out first.
bool PowerOfTwo(const std::uint64_t n) {
    return n != 0 && (n & (n - 1)) == 0;
}

// `value` and `limit` are the numbers RefusalText puts for '#' and '^'. `limit` matters only to
// the refusals whose words contain '^'. The volume stays at its defaults and is not to be used.
BootSectorReading Refused(const Refusal refusal, const std::uint64_t value, const std::uint64_t limit = 0) {
    return {.refusal = refusal, .value = value, .limit = limit, .volume = {}};
}

// With 512-byte sectors this allows 64 sectors per cluster, with 4096-byte ones 8.
constexpr std::uint64_t MaxClusterBytes = 32768;

}  // namespace

// Checks the parameters in an order where each step may rely on the ones before: the divisors are
// known to be nonzero before they divide, and the data area is known to hold a cluster before
// clusters are counted. The first check that fails decides the refusal. The arithmetic is in 64
// bits, so products of these 8-, 16- and 32-bit fields cannot wrap.
BootSectorReading ReadBootSector(const std::span<const std::uint8_t> image) {
    if (image.size() < BootSectorSize) {
        return Refused(Refusal::ImageTooShort, image.size());
    }
    const std::uint64_t bytesPerSector = Word(image, 0x0B);
    const std::uint64_t sectorsPerCluster = image[0x0D];
    const std::uint64_t reservedSectors = Word(image, 0x0E);
    const std::uint64_t fatCount = image[0x10];
    const std::uint64_t rootEntries = Word(image, 0x11);
    const std::uint64_t sectorsPerFat = Word(image, 0x16);
    // The 16-bit count, or where it is 0 the 32-bit one.
    std::uint64_t totalSectors = Word(image, 0x13);
    if (totalSectors == 0) {
        totalSectors = Long(image, 0x20);
    }

    if (!PowerOfTwo(bytesPerSector) || bytesPerSector < 512 || bytesPerSector > 4096) {
        return Refused(Refusal::BytesPerSector, bytesPerSector);
    }
    // 64 sectors of 512 bytes make exactly 32768 and pass; 128 make 65536 and are refused. The
    // power-of-two test also keeps 0 out of the division by sectorsPerCluster below.
    if (!PowerOfTwo(sectorsPerCluster) || sectorsPerCluster * bytesPerSector > MaxClusterBytes) {
        return Refused(Refusal::SectorsPerCluster, sectorsPerCluster);
    }
    if (reservedSectors == 0) {
        return Refused(Refusal::ReservedSectors, reservedSectors);
    }
    if (fatCount < 1 || fatCount > 2) {
        return Refused(Refusal::FatCount, fatCount);
    }
    if (rootEntries == 0) {
        return Refused(Refusal::RootEntries, rootEntries);
    }
    // Rounded up to whole sectors: with 512-byte sectors, 112 entries of 32 bytes fill 7 sectors,
    // and 113 take 8.
    const std::uint64_t rootSectors = (rootEntries * EntrySize + bytesPerSector - 1) / bytesPerSector;
    // The volume is laid out as reserved sectors, FATs, root directory, data. With 1 reserved
    // sector, 2 FATs of 5 sectors and 7 root sectors, data starts at sector 18.
    const std::uint64_t firstDataSector = reservedSectors + fatCount * sectorsPerFat + rootSectors;
    // Requires room for at least one cluster, which also keeps the subtraction below from
    // wrapping.
    if (totalSectors < firstDataSector + sectorsPerCluster) {
        return Refused(Refusal::TotalSectors, totalSectors, firstDataSector + sectorsPerCluster);
    }
    // Sectors left over after the last whole cluster are dropped: with data from sector 18 and 2
    // sectors per cluster, 1440 and 1441 sectors both give 711 clusters.
    const std::uint64_t clusterCount = (totalSectors - firstDataSector) / sectorsPerCluster;
    if (clusterCount >= Fat12ClusterLimit) {
        return Refused(Refusal::NotFat12, clusterCount);
    }
    // 12 bits an entry, for the two reserved entries and every cluster.
    const std::uint64_t fatBytesNeeded = ((clusterCount + 2) * 3 + 1) / 2;
    // For 711 clusters the FAT needs (713 * 3 + 1) / 2 = 1070 bytes, which is 3 sectors of 512.
    // The result is at least 1, so a sectorsPerFat of 0 is refused here as well.
    const std::uint64_t fatSectorsNeeded = (fatBytesNeeded + bytesPerSector - 1) / bytesPerSector;
    if (sectorsPerFat < fatSectorsNeeded) {
        return Refused(Refusal::SectorsPerFat, sectorsPerFat, fatSectorsNeeded);
    }
    const std::uint64_t rootOffset = (reservedSectors + fatCount * sectorsPerFat) * bytesPerSector;
    const std::uint64_t rootEnd = rootOffset + rootEntries * EntrySize;
    // Only the part up to the end of the root directory must be in the image. NextCluster and
    // ReadVolume in directory.cpp rely on that. The data area may be cut short: ReadVolume warns
    // of it, and each cluster is checked when it is read.
    if (rootEnd > image.size()) {
        return Refused(Refusal::PastImageEnd, rootEnd, image.size());
    }
    // Every count is now below 2^16 clusters of at most 32 KiB: the offsets fit.
    Volume volume;
    volume.bytesPerSector = static_cast<std::uint32_t>(bytesPerSector);
    volume.sectorsPerCluster = static_cast<std::uint32_t>(sectorsPerCluster);
    volume.reservedSectors = static_cast<std::uint32_t>(reservedSectors);
    volume.fatCount = static_cast<std::uint32_t>(fatCount);
    volume.rootEntries = static_cast<std::uint32_t>(rootEntries);
    volume.totalSectors = static_cast<std::uint32_t>(totalSectors);
    volume.sectorsPerFat = static_cast<std::uint32_t>(sectorsPerFat);
    volume.clusterCount = static_cast<std::uint32_t>(clusterCount);
    volume.clusterBytes = static_cast<std::size_t>(sectorsPerCluster * bytesPerSector);
    volume.fatOffset = static_cast<std::size_t>(reservedSectors * bytesPerSector);
    volume.rootOffset = static_cast<std::size_t>(rootOffset);
    // This is where cluster 2 lies, the first one a volume has, so code that locates a cluster
    // subtracts 2 from its number first. Root sectors are counted whole, so this can be past the
    // last root entry.
    volume.dataOffset = static_cast<std::size_t>(firstDataSector * bytesPerSector);
    // May be more than image.size(), which ReadVolume reports as a warning rather than a refusal.
    volume.volumeBytes = static_cast<std::size_t>(totalSectors * bytesPerSector);
    return {.refusal = Refusal::None, .value = 0, .limit = 0, .volume = volume};
}

namespace {

// The words of each refusal and warning, in the order of their enums: '#'
// stands for the value, '^' for the limit, '@' for the folder or file
// concerned, '~' for "a folder" or "a file" and '%' for the one that holds
// a shared cluster.
constexpr std::array<std::string_view, 11> RefusalWords = {
    "no refusal",
    "the image holds # bytes, less than a boot sector",
    "the boot sector gives # bytes per sector (512, 1024, 2048 or 4096 expected)",
    "the boot sector gives # sectors per cluster (a power of two, at most 32 KB a cluster, expected)",
    "the boot sector gives 0 reserved sectors (at least the boot sector expected)",
    "the boot sector gives # FATs (1 or 2 expected)",
    "the boot sector gives a root directory of 0 entries",
    "the boot sector gives # sectors in all, fewer than the ^ of its FATs, root directory and one cluster",
    "the boot sector gives # clusters, too many for FAT12",
    "the boot sector gives # sectors per FAT, fewer than the ^ its clusters need",
    "the root directory ends at byte #, past the end of the image (^ bytes)",
};
// RefusalText indexes the table by the enum's value. This catches a missing or extra line, but not
// two lines swapped, so a new refusal needs its words at the matching place.
static_assert(RefusalWords.size() == static_cast<std::size_t>(Refusal::PastImageEnd) + 1);

constexpr std::array<std::string_view, 11> WarningWords = {
    "the image ends at byte #, before the end of the file system (^ bytes): what lies past it is not listed",
    "@: its cluster chain runs into cluster #, which is free, reserved or bad; the rest of the folder is not "
    "read",
    "@: its cluster chain points to cluster #, past the last (^); the rest of the folder is not read",
    "@: its cluster chain loops back to cluster #; the rest of the folder is not read",
    "@: its cluster chain runs into cluster # of ~ listed before; the rest of the folder is not read",
    "@: it starts at cluster #, which does not exist (2 to ^); its contents are not read",
    "@: its cluster # lies past the end of the image; the rest of the folder is not read",
    "@: it starts at cluster #, where a folder listed before starts; its contents are not read again",
    "@: it lies 32 folders deep; its contents are not read",
    "the listing stops after # entries",
    "",
};
// The last line is empty because ChainShort is raised only for files, whose words are in the next
// table.
static_assert(WarningWords.size() == static_cast<std::size_t>(Problem::ChainShort) + 1);

// The words of the warnings about a file, where they differ from a folder's.
constexpr std::array<std::string_view, 11> FileWarningWords = {
    "",
    "@: its cluster chain runs into cluster #, which is free, reserved or bad; the file is cut short there",
    "@: its cluster chain points to cluster #, past the last (^); the file is cut short there",
    "@: its cluster chain loops back to cluster #; the file is cut short there",
    "@: its cluster chain runs into cluster #, which % holds too (the two are cross-linked)",
    "@: it starts at cluster #, which does not exist (2 to ^); its bytes are not read",
    "@: its cluster # lies past the end of the image; the file is cut short there",
    "",
    "",
    "",
    "@: it says it holds # bytes, but its cluster chain ends after ^; the file is cut short there",
};
// Both tables are indexed by the same Problem. A line left empty here belongs to a problem raised
// only for a folder or for the root.
static_assert(FileWarningWords.size() == WarningWords.size());
static_assert(MaxDepth == 32, "the words of TooDeep name the depth");

// What Fill puts for '@', '~' and '%'.
struct Names {
    // These are views and own nothing: the strings behind them must live until Fill returns.
    std::string_view entry;
    std::string_view kind;
    std::string_view other;
};

// Goes over the words once and never looks again at what it has put in, so a file name that itself
// contains '#' comes out unchanged. The five marks cannot be used as plain characters in the
// tables.
std::string Fill(const std::string_view words, const std::uint64_t value, const std::uint64_t limit,
                 const Names& names) {
    std::string text;
    for (const char c : words) {
        if (c == '#') {
            text += std::to_string(value);
        } else if (c == '^') {
            text += std::to_string(limit);
        } else if (c == '@') {
            text += names.entry;
        } else if (c == '~') {
            text += names.kind;
        } else if (c == '%') {
            text += names.other;
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace

std::string RefusalText(const BootSectorReading& reading) {
    const auto which = static_cast<std::size_t>(reading.refusal);
    assert(which < RefusalWords.size());
    // No refusal's words use '@', '~' or '%', so the names can be empty.
    return Fill(RefusalWords[which], reading.value, reading.limit, {.entry = {}, .kind = {}, .other = {}});
}

namespace {

// "the root folder", "folder GAMES" or "file GAMES/PACMAN.PRG".
std::string Named(const Listing& listing, const std::size_t entry) {
    // Root is a marker and not an index into the entries, so it has to be handled before the
    // lookup below.
    if (entry == Root) {
        return "the root folder";
    }
    return (listing.entries[entry].IsFolder() ? "folder " : "file ") + Path(listing, entry);
}

}  // namespace

std::string WarningText(const Warning& warning, const Listing& listing) {
    const auto which = static_cast<std::size_t>(warning.problem);
    assert(which < WarningWords.size());
    // The test for Root comes first and keeps it from being used as an index. The root counts as a
    // folder and gets the folder words.
    const bool file = warning.entry != Root && !listing.entries[warning.entry].IsFolder();
    const std::string_view words = file ? FileWarningWords[which] : WarningWords[which];
    // An empty line means that the problem was raised for a kind of entry it has no words for.
    assert(!words.empty());
    // `other` is Root when the warning concerns no second entry. The root directory is never
    // recorded as a cluster's holder, so the two meanings cannot be confused.
    const bool otherFile = warning.other != Root && !listing.entries[warning.other].IsFolder();
    // Both names are kept in local strings because Names only points at them while Fill runs.
    const std::string entry = Named(listing, warning.entry);
    const std::string other = warning.other == Root ? std::string() : Named(listing, warning.other);
    return Fill(words, warning.value, warning.limit,
                {.entry = entry, .kind = otherFile ? "a file" : "a folder", .other = other});
}

}  // namespace varnolt::fat12
