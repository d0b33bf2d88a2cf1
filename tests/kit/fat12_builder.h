// A small FAT12 writer for the tests and the fuzzer's seeds: a disk image in
// memory with a boot sector, two FATs, a root directory and a tree of folders
// and files, which a test may then damage byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnolt::test::fat12 {

using Bytes = std::vector<std::uint8_t>;

// The boot sector's parameters. The default is a small disk: 64 sectors of
// 512 bytes, clusters of 2, 16 root entries; 30 clusters.
struct Geometry {
    std::uint16_t bytesPerSector = 512;
    std::uint8_t sectorsPerCluster = 2;
    std::uint16_t reservedSectors = 1;
    std::uint8_t fatCount = 2;
    std::uint16_t rootEntries = 16;
    std::uint16_t totalSectors = 64;
    std::uint16_t sectorsPerFat = 1;
    std::uint8_t media = 0xF9;
};

// A file (size bytes) or a folder (its children) to write. `name` is the 11
// bytes as stored, blank-padded: "README  TXT". `cluster` is set by
// BuildDisk to the first cluster given to it (0 for an empty file).
struct Node {
    std::string name;
    bool folder = false;
    std::uint32_t size = 0;
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    std::vector<Node> children;
    std::uint16_t cluster = 0;
};

// The stored date and time words.
std::uint16_t Date(int year, int month, int day);
std::uint16_t Time(int hour, int minute, int second);

struct Disk {
    Geometry geometry;
    Bytes image;
    std::size_t fatOffset = 0;
    std::size_t rootOffset = 0;
    std::size_t dataOffset = 0;
    std::size_t clusterBytes = 0;
};

// A formatted disk holding `root` (with the label first in the root
// directory when `label` is not empty): clusters given in order from 2,
// depth first, every folder with its "." and ".." entries. Aborts when the
// tree does not fit.
Disk BuildDisk(const Geometry& geometry, const std::string& label, std::vector<Node>& root);

// The first cluster of the first node in `nodes` and below whose name
// starts with `name`, depth first; 0 when there is none.
std::uint16_t ClusterOf(const std::vector<Node>& nodes, std::string_view name);
// Sets the FAT entry of `cluster` in every FAT.
void SetFat(Disk& disk, std::uint32_t cluster, std::uint32_t value);
// Makes `next` the FAT entry of the one-cluster folder at `cluster`, and
// marks every free entry of that cluster deleted, so that the folder has no
// end mark and a reader goes on into the chain.
void ChainFolder(Disk& disk, std::uint32_t cluster, std::uint32_t next);
// Where cluster `cluster` starts in the image.
std::size_t ClusterOffset(const Disk& disk, std::uint32_t cluster);
// Writes the long name `name` (UTF-16) as PCs write it, its parts last part
// first from `offset` on, then the short entry `shortName` (11 bytes as
// stored) of a file of no cluster after them; each part holds `checksum`,
// or the short name's when it is negative. Where the next entry goes.
std::size_t PutLongName(Disk& disk, std::size_t offset, const std::u16string& name,
                        const std::string& shortName, int checksum = -1);
// Writes a directory entry at `offset`.
void PutEntry(Disk& disk, std::size_t offset, const std::string& name, std::uint8_t attributes,
              std::uint16_t cluster, std::uint32_t size, std::uint16_t date = 0, std::uint16_t time = 0);

}  // namespace varnolt::test::fat12
