// make_fat12_corpus DIRECTORY
//
// Writes the seed corpus of the FAT12 reader's fuzz target: small disk
// images made by tests/kit/fat12_builder, well formed (folders in folders,
// chains of many clusters, other sector sizes, one FAT) and damaged in the
// ways the reader must survive. The files in fuzz/fat12_corpus were made by
// it; run it again after changing a seed here: the build writes the seeds
// too, and CTest fails until fuzz/fat12_corpus holds the same.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fat12_builder.h"

namespace {

using namespace varnolt::test::fat12;

// Each seed becomes one file: main puts the name behind the directory, so two seeds with the same
// name would leave only the later one.
struct Seed {
    const char* name;
    Bytes image;
};

// Names fill the 8+3 characters of a directory entry. With clusters of 512 bytes README takes two,
// PACMAN three and EMPTY none; the damaged seeds below count on these sizes and on the order of
// the entries.
std::vector<Node> Tree() {
    return {
        {.name = "README  TXT", .size = 700, .date = Date(1987, 3, 2), .time = Time(12, 0, 0)},
        {.name = "GAMES",
         .folder = true,
         .date = Date(1990, 1, 1),
         .children = {{.name = "PACMAN  PRG", .size = 1500},
                      {.name = "LEVELS", .folder = true, .children = {{.name = "LEVEL1  DAT", .size = 10}}}}},
        {.name = "EMPTY   DAT"},
    };
}

// A small disk of 24 sectors, clusters of one, the tree above.
struct Small {
    // The tree stays beside the disk built from it, because Cluster looks names up in it
    // afterwards.
    explicit Small(const std::string& label = "SEED") : tree(Tree()) {
        Geometry geometry;
        geometry.sectorsPerCluster = 1;
        geometry.totalSectors = 24;
        disk = BuildDisk(geometry, label, tree);
    }
    // Seeds ask for cluster numbers by name, so their damage follows an entry when a change to
    // Tree moves it.
    std::uint16_t Cluster(const char* name) const { return ClusterOf(tree, name); }

    std::vector<Node> tree;
    Disk disk;
};

// Each damaged seed starts from a disk of its own, so no damage carries over from one to the next.
std::vector<Seed> Seeds() {
    std::vector<Seed> seeds;
    seeds.push_back({"small-tree.st", Small().disk.image});
    seeds.push_back({"no-label.st", Small("").disk.image});
    {
        std::vector<Node> none;
        Geometry geometry;
        geometry.totalSectors = 16;
        seeds.push_back({"empty-volume.st", BuildDisk(geometry, "EMPTY", none).image});
    }
    {
        // A folder of 40 entries over three clusters of 16.
        std::vector<Node> files;
        for (int i = 0; i < 40; ++i) {
            // Counting from 100 keeps three digits in each name: i = 0 gives "F100    TXT", the 11
            // characters an entry holds.
            files.push_back({.name = std::to_string(100 + i).insert(0, 1, 'F') + "    TXT"});
        }
        std::vector<Node> tree = {{.name = "MANY", .folder = true, .children = files}};
        Geometry geometry;
        geometry.sectorsPerCluster = 1;
        geometry.totalSectors = 24;
        seeds.push_back({"folder-of-three-clusters.st", BuildDisk(geometry, "", tree).image});
    }
    {
        Node deepest{.name = "BOTTOM  TXT", .size = 1};
        // Built from the inside out: the first pass puts BOTTOM.TXT into D6, the last leaves D1 as
        // the one entry of the root.
        for (int level = 6; level > 0; --level) {
            deepest =
                Node{.name = std::to_string(level).insert(0, 1, 'D'), .folder = true, .children = {deepest}};
        }
        std::vector<Node> tree = {deepest};
        Geometry geometry;
        geometry.sectorsPerCluster = 1;
        geometry.totalSectors = 24;
        seeds.push_back({"six-folders-deep.st", BuildDisk(geometry, "", tree).image});
    }
    {
        Geometry geometry;
        geometry.bytesPerSector = 1024;
        // 32 entries of 32 bytes make 1024.
        geometry.rootEntries = 32;  // a whole sector
        geometry.sectorsPerCluster = 1;
        geometry.totalSectors = 16;
        std::vector<Node> tree = Tree();
        seeds.push_back({"1024-byte-sectors.st", BuildDisk(geometry, "BIG", tree).image});
    }
    {
        Geometry geometry;
        geometry.fatCount = 1;
        geometry.sectorsPerCluster = 1;
        geometry.totalSectors = 24;
        std::vector<Node> tree = Tree();
        seeds.push_back({"one-fat.st", BuildDisk(geometry, "", tree).image});
    }
    {
        // The total in the 32-bit field, the 16-bit one 0.
        Small small;
        Disk& disk = small.disk;
        // The 16-bit total is stored low byte first at 0x13; 24 fits the lowest byte of the 32-bit
        // field at 0x20.
        disk.image[0x13] = 0;
        disk.image[0x14] = 0;
        disk.image[0x20] = 24;
        seeds.push_back({"total-in-32-bits.st", disk.image});
    }
    {
        Small small;
        Disk& disk = small.disk;
        // GAMES is followed by itself, so its chain has no end mark and a reader must bound its
        // steps.
        ChainFolder(disk, small.Cluster("GAMES"), small.Cluster("GAMES"));
        seeds.push_back({"chain-loops.st", disk.image});
    }
    {
        Small small;
        Disk& disk = small.disk;
        // 0xFE0 lies below FAT12's reserved values and so reads as an ordinary next cluster, but a
        // disk of 24 sectors has no cluster 4064.
        ChainFolder(disk, small.Cluster("LEVELS"), 0xFE0);
        seeds.push_back({"chain-past-the-end.st", disk.image});
    }
    {
        Small small;
        Disk& disk = small.disk;
        // Slots 0 to 2 hold the two dot entries and LEVEL1, so slot 3 is the first free one. The
        // attribute 0x10 marks a folder; here the loop is in the tree, not in a cluster chain.
        PutEntry(disk, ClusterOffset(disk, small.Cluster("LEVELS")) + 3 * 32, "SELF", 0x10,
                 small.Cluster("LEVELS"), 0);
        seeds.push_back({"folder-inside-itself.st", disk.image});
    }
    {
        Small small;
        Disk& disk = small.disk;
        // The image ends where LEVELS would begin, while the boot sector still announces 24
        // sectors.
        disk.image.resize(ClusterOffset(disk, small.Cluster("LEVELS")));
        seeds.push_back({"cut-in-the-data.st", disk.image});
    }
    {
        // Long names of one and of two parts, and one whose checksum is wrong.
        std::vector<Node> none;
        Geometry geometry;
        geometry.totalSectors = 16;
        Disk disk = BuildDisk(geometry, "", none);
        // Each call returns the slot where the next name goes, so the order of the calls is the
        // order in the root.
        std::size_t slot = PutLongName(disk, disk.rootOffset, u"Read me.txt", "README~1TXT");
        slot = PutLongName(disk, slot, u"A name of more than thirteen", "ANAMEO~1   ");
        // 0x55 replaces the checksum that ties a long name to its short entry.
        PutLongName(disk, slot, u"Wrong sum", "WRONGS~1   ", 0x55);
        seeds.push_back({"long-names.st", disk.image});
    }
    {
        Small small;
        Disk& disk = small.disk;
        // The second of PACMAN's three clusters leads back to the first, so the third is never
        // reached.
        SetFat(disk, small.Cluster("PACMAN") + 1, small.Cluster("PACMAN"));
        seeds.push_back({"file-chain-loops.st", disk.image});
    }
    {
        // PACMAN.PRG starts in README.TXT's clusters.
        Small small;
        Disk& disk = small.disk;
        const std::size_t games = ClusterOffset(disk, small.Cluster("GAMES"));
        // PACMAN follows the two dot entries, and byte 26 of an entry is the low byte of its first
        // cluster; that is enough for the few clusters here. Its size stays 1500, which needs
        // three clusters, but README's chain has two.
        disk.image.at(games + 2 * 32 + 26) = static_cast<std::uint8_t>(small.Cluster("README"));
        seeds.push_back({"files-cross-linked.st", disk.image});
    }
    {
        Small small;
        Disk& disk = small.disk;
        // 100 bytes keep three whole root entries and four bytes of a fourth.
        disk.image.resize(disk.rootOffset + 100);
        seeds.push_back({"cut-in-the-root.st", disk.image});
    }
    {
        Small small;
        Disk& disk = small.disk;
        // Sector size, cluster size and all other geometry fields become 0, values a reader must
        // not divide by; the tables and data behind them stay.
        std::fill_n(disk.image.begin(), 512, 0);
        seeds.push_back({"boot-sector-of-zeros.st", disk.image});
    }
    {
        Small small;
        Disk& disk = small.disk;
        // A total of 65535 sectors in clusters of one is far above the 4084 clusters FAT12 allows,
        // though the image keeps its real length.
        disk.image[0x13] = 0xFF;
        disk.image[0x14] = 0xFF;
        seeds.push_back({"fat16-by-its-clusters.st", disk.image});
    }
    return seeds;
}

}  // namespace

int main(const int argc, char** const argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fat12_corpus DIRECTORY\n");
        return 2;
    }
    for (const Seed& seed : Seeds()) {
        const std::string path = std::string(argv[1]) + "/" + seed.name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(seed.image.data()),
                  static_cast<std::streamsize>(seed.image.size()));
        // A failed open or write leaves the stream in its failed state, and flushing brings out
        // errors still held in the buffer, so this one test covers all three. The directory must
        // exist already.
        if (!out.flush()) {
            std::fprintf(stderr, "make_fat12_corpus: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
