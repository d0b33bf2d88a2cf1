/*
 * Builds a FAT12 disk image in memory. BuildDisk sizes the image, writes the boot parameters,
 * works out where the areas start, and only then hands the tree to Writer, since SetFat,
 * ClusterOffset and the folder writer all read those offsets from Disk. Writer gives out clusters
 * in rising order and records each node's first cluster in the caller's tree, where ClusterOf
 * finds it again. ChainFolder and PutLongName change an image that is already laid out. Words are
 * stored low byte first, and bytes are reached through at(), so a write past the image throws.
 */
#include "fat12_builder.h"

#include <cstdio>
#include <cstdlib>

namespace varnolt::test::fat12 {
namespace {

// Stores only the low 16 bits of `word`, low byte first, so callers may pass wider values: SetFat
// passes a 32-bit pair and PutEntry the halves of a size.
void PutWord(Bytes& bytes, const std::size_t offset, const std::uint32_t word) {
    bytes.at(offset) = static_cast<std::uint8_t>(word);
    bytes.at(offset + 1) = static_cast<std::uint8_t>(word >> 8U);
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fat12_builder: %s\n", what);
    std::abort();
}

// Hands out clusters from `next` upwards and never takes one back, so a chain's clusters lie side
// by side in the image. It holds a reference to the disk, whose offsets must be set before the
// first call.
struct Writer {
    Disk& disk;
    std::uint32_t next = 2;
    std::uint32_t clusters = 0;

    // A chain of `count` clusters (at least one), the first returned.
    std::uint16_t Allocate(const std::size_t count) {
        // Cluster numbers start at 2, so the last one is clusters + 1. With 30 clusters, next = 31
        // and count = 1 still fits (32 > 32 is false), and next = 32 does not.
        if (next + count > clusters + 2) {
            Fail("the tree does not fit the disk");
        }
        const auto first = static_cast<std::uint16_t>(next);
        for (std::size_t i = 0; i < count; ++i, ++next) {
            // Each entry names the following cluster and the last one holds 0xFFF, the end of a
            // chain: three clusters from 5 on give 5 -> 6, 6 -> 7, 7 -> 0xFFF.
            SetFat(disk, next, i + 1 == count ? 0xFFF : next + 1);
        }
        return first;
    }

    // Writes the entries of `nodes` from `offset` on, in the clusters of a
    // chain starting at `first` (0: the root directory) and allocates and
    // writes what they hold.
    void WriteFolder(std::vector<Node>& nodes, const std::uint16_t first, std::size_t slot,
                     const std::uint16_t parent) {
        // Only folders below the root hold "." and "..". They take slots 0 and 1, so the `slot`
        // passed in counts for the root alone.
        if (first != 0) {
            PutEntry(disk, ClusterOffset(disk, first), ".          ", 0x10, first, 0);
            PutEntry(disk, ClusterOffset(disk, first) + 32, "..         ", 0x10, parent, 0);
            slot = 2;
        }
        // This level is finished before any subfolder is entered, so siblings get their clusters
        // ahead of their children. With one-cluster nodes, a folder A holding X and then a file B
        // get A = 2, B = 3, X = 4.
        for (Node& node : nodes) {
            if (node.folder) {
                // Two entries are added for "." and "..". In clusters of 1024 bytes, 30 children
                // fill one cluster exactly and 31 need a second.
                const std::size_t bytes = (node.children.size() + 2) * 32;
                node.cluster = Allocate((bytes + disk.clusterBytes - 1) / disk.clusterBytes);
            } else if (node.size > 0) {
                // An empty file never gets here: it takes no cluster, and its entry holds the
                // node's cluster as it came in, 0 by default.
                node.cluster = Allocate((node.size + disk.clusterBytes - 1) / disk.clusterBytes);
                for (std::size_t i = 0; i < node.size; ++i) {
                    // The content is the position's low byte, repeating every 256 bytes, so a
                    // reader's result can be checked without keeping a copy. Running on past the
                    // first cluster works because the chain is consecutive.
                    disk.image.at(ClusterOffset(disk, node.cluster) + i) = static_cast<std::uint8_t>(i);
                }
            }
            std::size_t offset = 0;
            if (first == 0) {
                // The root directory has a fixed size and cannot grow by a chain. A label uses one
                // of its slots, so the default 16 entries leave room for 15 nodes.
                if (slot >= disk.geometry.rootEntries) {
                    Fail("too many entries for the root directory");
                }
                offset = disk.rootOffset + slot * 32;
            } else {
                // Clusters of a folder are consecutive as allocated.
                offset = ClusterOffset(disk, first) + slot * 32;
            }
            // A folder's entry has size 0, as FAT asks; its length follows from its chain.
            PutEntry(disk, offset, node.name, node.folder ? 0x10 : 0x00, node.cluster,
                     node.folder ? 0 : node.size, node.date, node.time);
            ++slot;
        }
        for (Node& node : nodes) {
            if (node.folder) {
                // `first` becomes the child's parent. For children of the root it is 0, which is
                // what FAT expects in their ".." entry.
                WriteFolder(node.children, node.cluster, 0, first);
            }
        }
    }
};

}  // namespace

// Packs seven bits of years since 1980, four of month and five of day. 12 May 1990 is 10 << 9 | 5
// << 5 | 12 = 0x14AC. Years before 1980 or after 2107 do not fit.
std::uint16_t Date(const int year, const int month, const int day) {
    return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
}

// Seconds are kept in steps of two, so an odd second is lost: 13:45:31 becomes 13 << 11 | 45 << 5
// | 15 = 0x6DAF, which reads back as 13:45:30.
std::uint16_t Time(const int hour, const int minute, const int second) {
    return static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

Disk BuildDisk(const Geometry& geometry, const std::string& label, std::vector<Node>& root) {
    Disk disk;
    disk.geometry = geometry;
    const std::size_t bps = geometry.bytesPerSector;
    // The zero fill matters: a zero FAT entry is a free cluster, and a directory entry starting
    // with zero ends the directory.
    disk.image.assign(std::size_t{geometry.totalSectors} * bps, 0);
    Bytes& image = disk.image;
    // An Atari boot sector: a branch, a filler and a serial number, then the
    // parameters; no 0x55AA.
    image.at(0) = 0x60;
    image.at(1) = 0x38;
    for (std::size_t i = 2; i < 11; ++i) {
        image.at(i) = 'N';
    }
    PutWord(image, 0x0B, geometry.bytesPerSector);
    image.at(0x0D) = geometry.sectorsPerCluster;
    PutWord(image, 0x0E, geometry.reservedSectors);
    image.at(0x10) = geometry.fatCount;
    PutWord(image, 0x11, geometry.rootEntries);
    PutWord(image, 0x13, geometry.totalSectors);
    image.at(0x15) = geometry.media;
    PutWord(image, 0x16, geometry.sectorsPerFat);
    PutWord(image, 0x18, 9);
    PutWord(image, 0x1A, 2);
    // With the default geometry the FATs start at 512, the root directory at 1536 and the data at
    // 2048, which leaves 30 clusters of 1024 bytes.
    disk.fatOffset = std::size_t{geometry.reservedSectors} * bps;
    disk.rootOffset = disk.fatOffset + std::size_t{geometry.fatCount} * geometry.sectorsPerFat * bps;
    // The root directory is rounded up to whole sectors: 16 entries take one sector of 512 bytes,
    // 17 take two.
    disk.dataOffset = disk.rootOffset + (std::size_t{geometry.rootEntries} * 32 + bps - 1) / bps * bps;
    disk.clusterBytes = geometry.sectorsPerCluster * bps;
    Writer writer{.disk = disk};
    writer.clusters = static_cast<std::uint32_t>((image.size() - disk.dataOffset) / disk.clusterBytes);
    // The first two FAT entries belong to no cluster. Entry 0 repeats the media byte under 0xF00,
    // so 0xF9 gives 0xFF9.
    SetFat(disk, 0, 0xF00U | geometry.media);
    SetFat(disk, 1, 0xFFF);
    std::size_t slot = 0;
    if (!label.empty()) {
        PutEntry(disk, disk.rootOffset, label, 0x08, 0, 0);
        slot = 1;
    }
    writer.WriteFolder(root, 0, slot, 0);
    return disk;
}

// Looks at a node before its children. As 0 stands for no match and for an empty file alike, a 0
// from the children lets the search go on to the next node.
std::uint16_t ClusterOf(const std::vector<Node>& nodes, const std::string_view name) {
    for (const Node& node : nodes) {
        if (node.name.starts_with(name)) {
            return node.cluster;
        }
        if (const std::uint16_t found = ClusterOf(node.children, name); found != 0) {
            return found;
        }
    }
    return 0;
}

// Entries are 12 bits wide, so two share three bytes and the neighbour's four bits in the word
// must survive. Cluster 2 is the low 12 bits of the word at byte 3, cluster 3 the high 12 bits of
// the word at byte 4.
void SetFat(Disk& disk, const std::uint32_t cluster, const std::uint32_t value) {
    for (std::size_t fat = 0; fat < disk.geometry.fatCount; ++fat) {
        const std::size_t offset =
            disk.fatOffset + fat * disk.geometry.sectorsPerFat * std::size_t{disk.geometry.bytesPerSector} +
            std::size_t{cluster} * 3 / 2;
        std::uint32_t pair = disk.image.at(offset) | std::uint32_t{disk.image.at(offset + 1)} << 8U;
        if ((cluster & 1U) != 0) {
            pair = (pair & 0x000FU) | (value & 0xFFFU) << 4U;
        } else {
            pair = (pair & 0xF000U) | (value & 0xFFFU);
        }
        PutWord(disk.image, offset, pair);
    }
}

void ChainFolder(Disk& disk, const std::uint32_t cluster, const std::uint32_t next) {
    SetFat(disk, cluster, next);
    for (std::size_t offset = 0; offset < disk.clusterBytes; offset += 32) {
        std::uint8_t& first = disk.image.at(ClusterOffset(disk, cluster) + offset);
        // A first byte of 0 would end the directory here, while 0xE5 marks a deleted entry that
        // readers step over. Entries in use keep their byte.
        first = first == 0 ? 0xE5 : first;
    }
}

// Data starts with cluster 2, so smaller numbers have no place here. With the default geometry
// cluster 5 is at 2048 + 3 * 1024 = 5120.
std::size_t ClusterOffset(const Disk& disk, const std::uint32_t cluster) {
    return disk.dataOffset + (std::size_t{cluster} - 2) * disk.clusterBytes;
}

std::size_t PutLongName(Disk& disk, std::size_t offset, const std::u16string& name,
                        const std::string& shortName, const int checksum) {
    std::u16string units = name;
    // A part holds 13 units. A shorter last part gets one zero unit and then 0xFFFF; a name that
    // fills its parts exactly gets neither. 15 units become 26: the name, one zero and ten
    // fillers.
    if (units.size() % 13 != 0) {
        units += u'\0';
        while (units.size() % 13 != 0) {
            units += u'\xFFFF';
        }
    }
    const std::size_t parts = units.size() / 13;
    // The short name's checksum: each byte added to the sum turned right by one.
    unsigned sum = 0;
    for (std::size_t i = 0; i < 11; ++i) {
        sum = (((sum & 1U) << 7U) + (sum >> 1U) +
               static_cast<std::uint8_t>(i < shortName.size() ? shortName[i] : ' ')) &
              0xFFU;
    }
    static constexpr std::size_t Offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    // The last part comes first and carries 0x40 on its number, so a name in two parts is written
    // as 0x42, then 0x01, then the short entry.
    for (std::size_t part = parts; part > 0; --part, offset += 32) {
        // PutEntry sets the attributes and clears the cluster word, which has to be 0 in a
        // long-name part. The number, checksum and units go over its other fields, so it must run
        // first.
        PutEntry(disk, offset, std::string(11, '\0'), 0x0F, 0, 0);
        disk.image.at(offset) = static_cast<std::uint8_t>(part | (part == parts ? 0x40U : 0U));
        disk.image.at(offset + 13) =
            static_cast<std::uint8_t>(checksum < 0 ? sum : static_cast<unsigned>(checksum));
        for (std::size_t i = 0; i < 13; ++i) {
            PutWord(disk.image, offset + Offsets[i], units[(part - 1) * 13 + i]);
        }
    }
    PutEntry(disk, offset, shortName, 0, 0, 0);
    return offset + 32;
}

void PutEntry(Disk& disk, const std::size_t offset, const std::string& name, const std::uint8_t attributes,
              const std::uint16_t cluster, const std::uint32_t size, const std::uint16_t date,
              const std::uint16_t time) {
    // A name under 11 bytes is padded with blanks and a longer one is cut. Bytes 12 to 21 of the
    // entry are not written and keep what the image held.
    for (std::size_t i = 0; i < 11; ++i) {
        disk.image.at(offset + i) = i < name.size() ? static_cast<std::uint8_t>(name[i]) : ' ';
    }
    disk.image.at(offset + 11) = attributes;
    PutWord(disk.image, offset + 22, time);
    PutWord(disk.image, offset + 24, date);
    PutWord(disk.image, offset + 26, cluster);
    PutWord(disk.image, offset + 28, size & 0xFFFFU);
    PutWord(disk.image, offset + 30, size >> 16U);
}

}  // namespace varnolt::test::fat12
