// Reading the FAT12 file system of a floppy disk image held in memory (an ST
// image: its sectors one after the other): the boot sector's parameters, the
// volume label, every file and folder with its long name, and where each
// file's bytes lie. Nothing here reads or writes a file or prints.
//
// Whatever the image holds, the reader reads only inside it and ends: every
// offset is checked against the image, cluster chains (of folders and of
// files) that loop or leave the disk are cut, folders are followed to
// MaxDepth levels and never twice, and what cannot be read is said in a
// warning. An image is taken to hold a file
// system only when its boot sector's parameters are those of a FAT12 volume;
// the jump bytes and the 0x55AA signature of PC disks are not asked for, since
// Atari ST disks often lack them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnolt::fat12 {

inline constexpr std::size_t BootSectorSize = 512;
inline constexpr std::size_t EntrySize = 32;  // one directory entry
// Folders below this many levels under the root are listed but not read.
inline constexpr std::size_t MaxDepth = 32;
// The listing stops after this many entries: no floppy holds nearly as many.
inline constexpr std::size_t MaxEntries = 20000;
// A volume of this many clusters or more is FAT16, not FAT12.
inline constexpr std::uint32_t Fat12ClusterLimit = 4085;

// Why an image is taken to hold no FAT12 file system. `value` and `limit`
// of a BootSectorReading say the numbers each text names.
enum class Refusal {
    None,
    ImageTooShort,      // value: the image's bytes, fewer than a boot sector
    BytesPerSector,     // value: not 512, 1024, 2048 or 4096
    SectorsPerCluster,  // value: not a power of two, or clusters above 32 KiB
    ReservedSectors,    // value: 0 (the boot sector itself is reserved)
    FatCount,           // value: not 1 or 2
    RootEntries,        // value: 0
    TotalSectors,       // value: the total; limit: the sectors before the first cluster
    NotFat12,           // value: the clusters, Fat12ClusterLimit or more (FAT16)
    SectorsPerFat,      // value: the sectors per FAT; limit: the sectors the clusters need
    PastImageEnd,       // value: the byte where the root directory ends; limit: the image's bytes
};

// The parameters of a volume, as checked by ReadBootSector, and where its
// parts begin (byte offsets into the image).
struct Volume {
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t reservedSectors = 0;
    std::uint32_t fatCount = 0;
    std::uint32_t rootEntries = 0;
    std::uint32_t totalSectors = 0;
    std::uint32_t sectorsPerFat = 0;
    std::uint32_t clusterCount = 0;  // data clusters, numbered 2 to clusterCount + 1
    std::size_t clusterBytes = 0;
    std::size_t fatOffset = 0;    // the first FAT
    std::size_t rootOffset = 0;   // the root directory, rootEntries entries
    std::size_t dataOffset = 0;   // cluster 2
    std::size_t volumeBytes = 0;  // totalSectors x bytesPerSector
};

struct BootSectorReading {
    Refusal refusal = Refusal::None;
    std::uint64_t value = 0;
    std::uint64_t limit = 0;
    Volume volume;  // with refusal None
};

// Checks the boot sector's parameters: whether the image holds a FAT12
// volume whose FATs and root directory lie inside it.
BootSectorReading ReadBootSector(std::span<const std::uint8_t> image);

// What could not be read of a volume that was listed. `entry` is the index
// of the folder or file concerned in Listing::entries, or Root. A folder's
// chain ends where it is damaged, and the rest of the folder is not read; a
// file's too, and the file is cut short there.
enum class Problem {
    ImageCutShort,   // value: the image's bytes; limit: the volume's
    ChainBroken,     // value: the free, reserved or bad cluster the chain reaches
    ChainPastEnd,    // value: the cluster the chain points to; limit: the last cluster
    ChainLoops,      // value: the cluster at which the chain comes back to itself
    ChainShared,     // value: a cluster that `other`, listed before, holds
    BadStart,        // value: the first cluster, which does not exist; limit: the last
    PastImageEnd,    // value: the cluster that lies past the image's end
    FolderSeen,      // value: the folder's first cluster, that of a folder already read
    TooDeep,         // the folder is MaxDepth levels down: not read
    TooManyEntries,  // value: MaxEntries; the listing stops there
    ChainShort,      // a file; value: its size; limit: the bytes its chain holds
};

inline constexpr std::size_t Root = static_cast<std::size_t>(-1);

struct Warning {
    Problem problem = Problem::ImageCutShort;
    std::size_t entry = Root;
    std::uint64_t value = 0;
    std::uint64_t limit = 0;
    std::size_t other = Root;  // ChainShared: the entry that holds the cluster
};

inline constexpr std::uint8_t AttributeVolume = 0x08;
inline constexpr std::uint8_t AttributeFolder = 0x10;
inline constexpr std::uint8_t AttributeLongName = 0x0F;
inline constexpr std::uint8_t LowerCaseName = 0x08;
inline constexpr std::uint8_t LowerCaseExtension = 0x10;

// Where a part of a file's bytes lies in the image.
struct Extent {
    std::size_t offset = 0;
    std::size_t length = 0;
};

// A file or folder. The name is as stored: the 8 bytes of the name and the 3
// of the extension without their trailing spaces, with a dot between them
// when there is an extension; a first byte 0x05 stands for 0xE5. Names may
// hold any byte. The long name is the VFAT one that PCs write, in UTF-8:
// empty when the entries before the short one do not make a whole long name
// whose checksum is the short name's.
struct Entry {
    std::string name;
    std::string longName;
    std::size_t parent = Root;  // the index of its folder in Listing::entries
    std::uint32_t size = 0;     // as stored (folders usually give 0)
    std::uint8_t attributes = 0;
    std::uint16_t date = 0;  // as stored: (year - 1980) << 9 | month << 5 | day
    std::uint16_t time = 0;  // as stored: hour << 11 | minute << 5 | seconds / 2
    std::uint16_t firstCluster = 0;
    // The bits of byte 12 by which PCs store a short name in lower case:
    // LowerCaseName for its name, LowerCaseExtension for its extension.
    std::uint8_t lowerCase = 0;
    // A file's bytes as its chain gives them, in order: Listing::extents from
    // firstExtent, extentCount of them, `readable` bytes in all (the size,
    // or less where the chain is damaged). None for a folder.
    std::uint32_t readable = 0;
    std::size_t firstExtent = 0;
    std::size_t extentCount = 0;
    bool IsFolder() const { return (attributes & AttributeFolder) != 0; }
};

// A volume's contents: every entry of every folder but "." and "..", deleted
// entries, long-name parts and volume labels, in the order of its folder,
// each folder followed at once by its own entries (depth first).
struct Listing {
    Volume volume;
    bool hasLabel = false;
    std::string label;  // the root directory's label entry, trailing spaces dropped
    std::vector<Entry> entries;
    std::vector<Extent> extents;
    std::vector<Warning> warnings;
};

struct Reading {
    BootSectorReading boot;  // refusal None when `listing` holds the volume
    Listing listing;
};

// Reads the volume of `image`: the boot sector, then the label and every
// folder from the root down.
Reading ReadVolume(std::span<const std::uint8_t> image);

// The entry's name as mtools shows it, in UTF-8: its long name, or else its
// name in the Atari ST character set (in lower case where PCs say so).
std::string ShownName(const Entry& entry);
// The entry's path: the shown names of its folders and its own, "/" between
// them.
std::string Path(const Listing& listing, std::size_t entry);

// Appends `bytes` in the Atari ST character set to `utf8`: 0x80 to 0xFF as
// that machine shows them, the rest as they are.
void AppendAtariText(std::string& utf8, std::string_view bytes);

// The checksum of a short name (its 11 bytes as stored) that each part of
// its long name holds.
std::uint8_t ShortNameChecksum(std::span<const std::uint8_t> name);

struct Stamp {
    int year = 0;                                              // 1980 to 2107
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;  // as stored, not checked
};
Stamp DecodeStamp(std::uint16_t date, std::uint16_t time);

// Why the boot sector was refused (`reading.refusal` is not None), in words
// that follow "no FAT12 file system: ".
std::string RefusalText(const BootSectorReading& reading);
// A warning in words, naming the folder by its path.
std::string WarningText(const Warning& warning, const Listing& listing);

}  // namespace varnolt::fat12
