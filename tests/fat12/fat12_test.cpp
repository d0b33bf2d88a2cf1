// The FAT12 reader on disks made in memory: sound ones listed in full,
// damaged and cut ones refused or listed as far as they go, each with its
// message.
#include "fat12/fat12.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fat12_builder.h"
#include "fat12_test_kit.h"
#include "json_check.h"

namespace varnolt::fat12 {
namespace {

using test::JsonCheck;
using test::fat12::BuildDisk;
using test::fat12::Bytes;
using test::fat12::ChainFolder;
using test::fat12::ClusterOf;
using test::fat12::ClusterOffset;
using test::fat12::Disk;
using test::fat12::Geometry;
using test::fat12::Node;
using test::fat12::PutEntry;
using test::fat12::SetFat;
using test_kit::Json;
using test_kit::Read;
using test_kit::SmallTree;
using test_kit::WarningTexts;

// One line per entry: "PATH SIZE YYYY-MM-DD HH:MM:SS", folders "PATH/".
std::vector<std::string> Lines(const Listing& listing) {
    // The lines keep the listing's own order, so comparing the vectors checks the order of the
    // entries as well as their contents.
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        const Entry& entry = listing.entries[i];
        // A stored date of zero is not corrected: it decodes to month 0 and day 0 of 1980, which
        // is why the tests expect "1980-00-00 00:00:00" for entries made without a stamp.
        const Stamp s = DecodeStamp(entry.date, entry.time);
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", s.year, s.month, s.day, s.hour,
                      s.minute, s.second);
        // Path takes the index and not the entry, since the full path depends on the folders above
        // it in the listing.
        lines.push_back(Path(listing, i) + (entry.IsFolder() ? "/ " : " ") + std::to_string(entry.size) +
                        " " + stamp);
    }
    return lines;
}

// The expected lines put all of GAMES, with its subfolders, before ZERO, its neighbour in the
// root. The stamps reach the edges of the format: 58 is the last even second of a minute, as FAT
// keeps seconds in steps of two, and 2107 is 1980 plus 127, the most that seven bits of year can
// hold.
TEST(Fat12, ListsEveryFolderDepthFirstWithNamesSizesAndDatesAsStored) {
    std::vector<Node> tree = SmallTree();
    const Disk disk = BuildDisk(Geometry{}, "MY DISK", tree);
    const Reading reading = Read(disk.image);
    ASSERT_EQ(reading.boot.refusal, Refusal::None);
    EXPECT_TRUE(reading.listing.hasLabel);
    EXPECT_EQ(reading.listing.label, "MY DISK");
    EXPECT_EQ(Lines(reading.listing), (std::vector<std::string>{
                                          "README.TXT 1200 1987-03-02 12:00:58",
                                          "GAMES/ 0 1990-01-01 00:00:00",
                                          "GAMES/PACMAN.PRG 5000 1988-12-31 23:59:00",
                                          "GAMES/LEVELS/ 0 1980-00-00 00:00:00",
                                          "GAMES/LEVELS/LEVEL1.DAT 10 1980-00-00 00:00:00",
                                          "GAMES/EMPTY/ 0 1980-00-00 00:00:00",
                                          "ZERO 0 2107-12-31 00:00:00",
                                      }));
    EXPECT_TRUE(reading.listing.warnings.empty()) << testing::PrintToString(WarningTexts(reading.listing));
}

TEST(Fat12, SkipsDeletedLongNameAndLabelEntriesAndStopsAtTheEndMark) {
    std::vector<Node> tree = {{.name = "A       TXT", .size = 1}};
    Disk disk = BuildDisk(Geometry{}, "", tree);
    // The empty label leaves the root's first slot to A.TXT, so the hand-made entries start at the
    // second. Each takes 32 bytes, and the offsets below go up in that step.
    const std::size_t slot = disk.rootOffset + 32;
    PutEntry(disk, slot, "\xE5OLD    TXT", 0x00, 0, 5);                // deleted
    PutEntry(disk, slot + 32, "Blong name", AttributeLongName, 0, 0);  // a long name's part
    PutEntry(disk, slot + 64, "FIRST LABEL", AttributeVolume, 0, 0);   // the label, after a file
    PutEntry(disk, slot + 96, "SECONDLABEL", AttributeVolume, 0, 0);   // a second label: ignored
    // The literal is split because a hex escape takes in every hex digit that follows: in one
    // piece, the E and the 5 would become part of the escape. The expected name below is split for
    // the same reason.
    PutEntry(disk, slot + 128,
             "\x05"
             "E5 NAME",
             0x00, 0, 7);                                   // 0x05 stands for 0xE5
    PutEntry(disk, slot + 160, "N O     S X", 0x21, 0, 3);  // inner blanks kept; archive bit
    // A zero in the first byte of an entry ends the directory. The entry put after it is well
    // formed, so it would appear in the listing if the reader merely skipped the empty slot.
    disk.image[slot + 192] = 0;                             // the end mark
    PutEntry(disk, slot + 224, "AFTER   END", 0x00, 0, 9);  // never read
    const Reading reading = Read(disk.image);
    ASSERT_EQ(reading.boot.refusal, Refusal::None);
    EXPECT_EQ(reading.listing.label, "FIRST LABEL");
    EXPECT_EQ(Lines(reading.listing), (std::vector<std::string>{
                                          "A.TXT 1 1980-00-00 00:00:00",
                                          "\xCF\x83"  // 0xE5 in the Atari ST character set
                                          "E5 NAME 7 1980-00-00 00:00:00",
                                          "N O.S X 3 1980-00-00 00:00:00",
                                      }));
}

// How a damaged disk is made from the small tree's. Its clusters: README.TXT
// 2 and 3, GAMES 4, PACMAN.PRG 5 to 9, LEVELS 10, EMPTY 11, LEVEL1.DAT 12.
// The entries of the root: README.TXT, GAMES, ZERO.
struct Damage {
    const char* name;
    // A plain function pointer is enough as the lambdas capture nothing. The tree comes along
    // because BuildDisk has noted each node's cluster in it, which ClusterOf looks up by name.
    void (*damage)(Disk& disk, std::vector<Node>& tree);
    Refusal refusal;
    // A refusal has exactly one text. Warnings are compared as a whole list, so their order
    // counts, and an empty list demands that there be none.
    std::vector<std::string> texts;  // the refusal, or the warnings
};

// Stores a 16-bit value low byte first, as FAT does: 8192, or 0x2000, becomes 00 20. Bits above
// the sixteenth are dropped. at() throws if the offset lies outside the image, so a wrong offset
// in a row cannot write past the buffer.
void Word(Bytes& image, const std::size_t offset, const unsigned value) {
    image.at(offset) = static_cast<std::uint8_t>(value);
    image.at(offset + 1) = static_cast<std::uint8_t>(value >> 8U);
}

// The numbers in the texts follow from the default disk: 64 sectors of 512 bytes, with 1 reserved,
// 2 FATs of 1 sector and a root directory of 1 sector. The data area thus starts at byte 4 * 512 =
// 2048, and the 60 sectors left make 30 clusters of 2, numbered 2 to 31. Cluster 10 lies at 2048 +
// 8 * 1024 = 10240, so the cut 100 bytes into it leaves 10340 bytes.
const std::vector<Damage>& Damages() {
    // Rows that patch offsets 0x0B to 0x16 change fields of the boot sector. Those at rootOffset +
    // 1 * 32 + 26 change the start cluster of the root's second entry, which is GAMES only while
    // the disk has no label. A broken chain matters only if the reader gets as far as following
    // it: cutting the chain of LEVELS with SetFat alone gives no warning, since the folder's end
    // mark comes first.
    static const std::vector<Damage> damages = {
        {"image empty",
         [](Disk& d, auto&) { d.image.clear(); },
         Refusal::ImageTooShort,
         {"the image holds 0 bytes, less than a boot sector"}},
        {"image of 511 bytes",
         [](Disk& d, auto&) { d.image.resize(511); },
         Refusal::ImageTooShort,
         {"the image holds 511 bytes, less than a boot sector"}},
        {"boot sector of zeros",
         [](Disk& d, auto&) { std::fill_n(d.image.begin(), 512, 0); },
         Refusal::BytesPerSector,
         {"the boot sector gives 0 bytes per sector (512, 1024, 2048 or 4096 expected)"}},
        {"256 bytes per sector",
         [](Disk& d, auto&) { Word(d.image, 0x0B, 256); },
         Refusal::BytesPerSector,
         {"the boot sector gives 256 bytes per sector (512, 1024, 2048 or 4096 expected)"}},
        {"768 bytes per sector",
         [](Disk& d, auto&) { Word(d.image, 0x0B, 768); },
         Refusal::BytesPerSector,
         {"the boot sector gives 768 bytes per sector (512, 1024, 2048 or 4096 expected)"}},
        {"8192 bytes per sector",
         [](Disk& d, auto&) { Word(d.image, 0x0B, 8192); },
         Refusal::BytesPerSector,
         {"the boot sector gives 8192 bytes per sector (512, 1024, 2048 or 4096 expected)"}},
        {"0 sectors per cluster",
         [](Disk& d, auto&) { d.image[0x0D] = 0; },
         Refusal::SectorsPerCluster,
         {"the boot sector gives 0 sectors per cluster (a power of two, at most 32 KB a cluster, expected)"}},
        {"3 sectors per cluster",
         [](Disk& d, auto&) { d.image[0x0D] = 3; },
         Refusal::SectorsPerCluster,
         {"the boot sector gives 3 sectors per cluster (a power of two, at most 32 KB a cluster, expected)"}},
        {"clusters of 64 KB",
         [](Disk& d, auto&) { d.image[0x0D] = 128; },
         Refusal::SectorsPerCluster,
         {"the boot sector gives 128 sectors per cluster (a power of two, at most 32 KB a cluster, "
          "expected)"}},
        {"0 reserved sectors",
         [](Disk& d, auto&) { Word(d.image, 0x0E, 0); },
         Refusal::ReservedSectors,
         {"the boot sector gives 0 reserved sectors (at least the boot sector expected)"}},
        {"0 FATs",
         [](Disk& d, auto&) { d.image[0x10] = 0; },
         Refusal::FatCount,
         {"the boot sector gives 0 FATs (1 or 2 expected)"}},
        {"3 FATs",
         [](Disk& d, auto&) { d.image[0x10] = 3; },
         Refusal::FatCount,
         {"the boot sector gives 3 FATs (1 or 2 expected)"}},
        {"no root entries",
         [](Disk& d, auto&) { Word(d.image, 0x11, 0); },
         Refusal::RootEntries,
         {"the boot sector gives a root directory of 0 entries"}},
        {"total too small for one cluster",
         [](Disk& d, auto&) { Word(d.image, 0x13, 5); },
         Refusal::TotalSectors,
         {"the boot sector gives 5 sectors in all, fewer than the 6 of its FATs, root directory and one "
          "cluster"}},
        {"both totals 0",
         [](Disk& d, auto&) { Word(d.image, 0x13, 0); },
         Refusal::TotalSectors,
         {"the boot sector gives 0 sectors in all, fewer than the 6 of its FATs, root directory and one "
          "cluster"}},
        {"a root directory larger than the disk",
         [](Disk& d, auto&) { Word(d.image, 0x11, 4096); },
         Refusal::TotalSectors,
         {"the boot sector gives 64 sectors in all, fewer than the 261 of its FATs, root directory and one "
          "cluster"}},
        {"FAT16 by its clusters",
         [](Disk& d, auto&) { Word(d.image, 0x13, 0xFFFF); },
         Refusal::NotFat12,
         {"the boot sector gives 32765 clusters, too many for FAT12"}},
        {"0 sectors per FAT",
         [](Disk& d, auto&) { Word(d.image, 0x16, 0); },
         Refusal::SectorsPerFat,
         {"the boot sector gives 0 sectors per FAT, fewer than the 1 its clusters need"}},
        {"a FAT too small for the clusters",
         [](Disk& d, auto&) {
             // 1500 sectors less the 4 before the data area give 1496 clusters of one sector. With
             // the two reserved entries the FAT needs 1498 * 1.5 = 2247 bytes, which is 5 sectors,
             // while the boot sector still gives 1.
             Word(d.image, 0x13, 1500);
             d.image[0x0D] = 1;
         },
         Refusal::SectorsPerFat,
         {"the boot sector gives 1 sectors per FAT, fewer than the 5 its clusters need"}},
        {"root directory past the image's end",
         [](Disk& d, auto&) { d.image.resize(4 * 512 - 1); },
         Refusal::PastImageEnd,
         {"the root directory ends at byte 2048, past the end of the image (2047 bytes)"}},
        {"FATs past the image's end",
         [](Disk& d, auto&) { d.image.resize(600); },
         Refusal::PastImageEnd,
         {"the root directory ends at byte 2048, past the end of the image (600 bytes)"}},
        // Listed with warnings.
        {"image cut in the data area",
         [](Disk& d, auto&) { d.image.resize(ClusterOffset(d, 10) + 100); },
         Refusal::None,
         {"the image ends at byte 10340, before the end of the file system (32768 bytes): what lies past it "
          "is "
          "not listed",
          "folder GAMES/LEVELS: its cluster 10 lies past the end of the image; the rest of the folder is not "
          "read",
          "folder GAMES/EMPTY: its cluster 11 lies past the end of the image; the rest of the folder is not "
          "read"}},
        {"a folder's chain that loops to itself",
         [](Disk& d, auto& t) { ChainFolder(d, ClusterOf(t, "GAMES"), ClusterOf(t, "GAMES")); },
         Refusal::None,
         {"folder GAMES: its cluster chain loops back to cluster 4; the rest of the folder is not read"}},
        {"a chain that points past the last cluster",
         [](Disk& d, auto& t) { ChainFolder(d, ClusterOf(t, "LEVELS"), 0xFE0); },
         Refusal::None,
         {"folder GAMES/LEVELS: its cluster chain points to cluster 4064, past the last (31); the rest of "
          "the "
          "folder is not read"}},
        {"a chain into a free cluster",
         [](Disk& d, auto& t) { ChainFolder(d, ClusterOf(t, "LEVELS"), 0); },
         Refusal::None,
         {"folder GAMES/LEVELS: its cluster chain runs into cluster 0, which is free, reserved or bad; the "
          "rest "
          "of the folder is not read"}},
        {"a chain into a bad cluster",
         [](Disk& d, auto& t) { ChainFolder(d, ClusterOf(t, "LEVELS"), 0xFF7); },
         Refusal::None,
         {"folder GAMES/LEVELS: its cluster chain runs into cluster 4087, which is free, reserved or bad; "
          "the "
          "rest of the folder is not read"}},
        {"a broken chain after the folder's end mark, never followed",
         [](Disk& d, auto& t) { SetFat(d, ClusterOf(t, "LEVELS"), 0); },
         Refusal::None,
         {}},
        {"a chain into another folder's clusters",
         [](Disk& d, auto& t) { ChainFolder(d, ClusterOf(t, "EMPTY"), ClusterOf(t, "GAMES")); },
         Refusal::None,
         {"folder GAMES/EMPTY: its cluster chain runs into cluster 4 of a folder listed before; the rest of "
          "the "
          "folder is not read"}},
        {"a folder that contains itself",
         [](Disk& d, auto& t) {
             // Slots 0 to 2 of LEVELS hold ".", ".." and LEVEL1.DAT, so slot 3 is the first free
             // one. SELF leads back to the folder it lies in; without a record of the folders
             // already read, the reader would go down into it again and again.
             PutEntry(d, ClusterOffset(d, ClusterOf(t, "LEVELS")) + 3 * 32, "SELF", AttributeFolder,
                      ClusterOf(t, "LEVELS"), 0);
         },
         Refusal::None,
         {"folder GAMES/LEVELS/SELF: it starts at cluster 10, where a folder listed before starts; its "
          "contents "
          "are not read again"}},
        {"a folder that contains the root's folder",
         [](Disk& d, auto& t) {
             // EMPTY holds only "." and "..", so slot 2 is free. Here the loop spans two levels,
             // GAMES to EMPTY and back to GAMES, so comparing a folder with itself alone would not
             // find it.
             PutEntry(d, ClusterOffset(d, ClusterOf(t, "EMPTY")) + 2 * 32, "UP", AttributeFolder,
                      ClusterOf(t, "GAMES"), 0);
         },
         Refusal::None,
         {"folder GAMES/EMPTY/UP: it starts at cluster 4, where a folder listed before starts; its contents "
          "are "
          "not read again"}},
        {"a folder at cluster 0",
         [](Disk& d, auto&) { Word(d.image, d.rootOffset + 1 * 32 + 26, 0); },
         Refusal::None,
         {"folder GAMES: it starts at cluster 0, which does not exist (2 to 31); its contents are not read"}},
        {"a folder past the last cluster",
         [](Disk& d, auto&) { Word(d.image, d.rootOffset + 1 * 32 + 26, 0xFFF); },
         Refusal::None,
         {"folder GAMES: it starts at cluster 4095, which does not exist (2 to 31); its contents are not "
          "read"}},
    };
    // The table is static, so the reference stays valid after the return.
    return damages;
}

TEST(Fat12, EachDamageGivesItsMessageAndNothingIsReadOutsideTheImage) {
    for (const Damage& damage : Damages()) {
        SCOPED_TRACE(damage.name);
        // Tree and disk are made anew for each row, since the damage alters the disk and would
        // otherwise carry over into the next row.
        std::vector<Node> tree = SmallTree();
        Disk disk = BuildDisk(Geometry{}, "", tree);
        // The damage must come after BuildDisk, which decides the clusters that the rows look up.
        damage.damage(disk, tree);
        const Reading reading = Read(disk.image);
        EXPECT_EQ(reading.boot.refusal, damage.refusal);
        // Json reads the damaged image a second time, through the function the web page calls, so
        // both ways in must give the same words.
        const std::string json = Json(disk.image);
        EXPECT_TRUE(JsonCheck::Valid(json)) << json;
        if (damage.refusal != Refusal::None) {
            EXPECT_EQ(std::vector<std::string>{RefusalText(reading.boot)}, damage.texts);
            // The whole JSON is compared, so a refused disk must carry the reason and nothing
            // else, no entries among them.
            EXPECT_EQ(json, R"({"fat":false,"reason":"no FAT12 file system: )" + damage.texts[0] + "\"}");
        } else {
            EXPECT_EQ(WarningTexts(reading.listing), damage.texts);
            for (const std::string& text : damage.texts) {
                // The quotes on both sides make the search match a complete JSON string and not a
                // part of a longer one.
                EXPECT_NE(json.find('"' + text + '"'), std::string::npos) << json;
            }
        }
    }
}

// The boot sector and the folders that can be read; a folder cut short in
// the middle keeps its entries before the break.
TEST(Fat12, AFolderCutShortKeepsWhatComesBeforeTheBreak) {
    std::vector<Node> files;
    for (int i = 0; i < 40; ++i) {  // with "." and "..", 42 entries: two clusters of 32
        files.push_back({.name = std::to_string(100 + i).insert(0, 1, 'F') + "    TXT", .size = 0});
    }
    std::vector<Node> tree = {{.name = "MANY", .folder = true, .children = files}};
    Disk disk = BuildDisk(Geometry{}, "", tree);
    // The first cluster's FAT entry becomes 0, that of a free cluster. The folder's first 32 slots
    // are all in use, so no end mark stops the reader before it has to follow the chain.
    SetFat(disk, tree[0].cluster, 0);
    const Reading reading = Read(disk.image);
    ASSERT_EQ(reading.boot.refusal, Refusal::None);
    // MANY, and the 30 files after "." and ".." in its first cluster.
    ASSERT_EQ(reading.listing.entries.size(), 1 + 30U);
    // Index 0 is MANY itself and index 1 is F100.TXT, so index 30 is F129.TXT, the last entry
    // before the break.
    EXPECT_EQ(Path(reading.listing, 30), "MANY/F129.TXT");
    EXPECT_EQ(WarningTexts(reading.listing),
              (std::vector<std::string>{"folder MANY: its cluster chain runs into cluster 0, which is free, "
                                        "reserved or bad; the rest of the folder is not read"}));
}

TEST(Fat12, FoldersDeeperThanTheLimitAreListedButNotRead) {
    Node deepest{.name = "BOTTOM  TXT", .size = 1};
    // The tree is built from the inside out: BOTTOM.TXT goes into the highest number, that into
    // the next lower, and D1 ends up in the root. With a limit of 32 the chain runs from D1 to
    // D34, two folders more than the reader goes down.
    for (std::size_t level = MaxDepth + 2; level > 0; --level) {
        Node folder{.name = std::to_string(level).insert(0, 1, 'D'), .folder = true, .children = {deepest}};
        deepest = folder;
    }
    std::vector<Node> tree = {deepest};
    Geometry geometry;
    // The 34 folders and the file take 35 clusters of 2 sectors, 70 in all, which the default 64
    // sectors cannot hold.
    geometry.totalSectors = 200;
    const Disk disk = BuildDisk(geometry, "", tree);
    const Reading reading = Read(disk.image);
    ASSERT_EQ(reading.boot.refusal, Refusal::None);
    // D1 to D32 are listed. D32 is named but not opened, so D33, D34 and BOTTOM.TXT do not appear.
    ASSERT_EQ(reading.listing.entries.size(), MaxDepth);
    const std::string last = Path(reading.listing, MaxDepth - 1);
    EXPECT_TRUE(last.ends_with("/D32")) << last;
    EXPECT_EQ(WarningTexts(reading.listing),
              (std::vector<std::string>{"folder " + last +
                                        ": it lies 32 folders deep; its contents are not read"}));
}

TEST(Fat12, TheListingStopsAtItsLimit) {
    // The files all have the same name, which the reader does not object to. They go into a folder
    // because the root directory has a fixed size, while a folder grows by clusters.
    std::vector<Node> files(MaxEntries + 5, Node{.name = "FILE    TXT"});
    std::vector<Node> tree = {{.name = "BIG", .folder = true, .children = files}};
    Geometry geometry;
    geometry.sectorsPerCluster = 1;
    // The 20005 files with "." and ".." take 20007 * 32 = 640224 bytes, or 1251 clusters of one
    // sector. The disk has 3974 clusters, still few enough for FAT12, and their FAT needs 3976 *
    // 1.5 = 5964 bytes, hence the 12 sectors below.
    geometry.totalSectors = 4000;
    geometry.sectorsPerFat = 12;
    const Disk disk = BuildDisk(geometry, "", tree);
    const Reading reading = Read(disk.image);
    ASSERT_EQ(reading.boot.refusal, Refusal::None);
    // BIG counts towards the limit too, so 19999 of its files are listed.
    EXPECT_EQ(reading.listing.entries.size(), MaxEntries);
    EXPECT_EQ(WarningTexts(reading.listing),
              (std::vector<std::string>{"the listing stops after 20000 entries"}));
}

// Cut anywhere, a disk is refused or listed as far as it goes, and nothing
// is read past the cut.
TEST(Fat12, ADiskCutShortAnywhereIsRefusedOrListedWithAWarning) {
    std::vector<Node> tree = SmallTree();
    const Disk disk = BuildDisk(Geometry{}, "CUT", tree);
    // Each sector boundary and the bytes either side of it: 0, 1, 511, 512, 513, 1023...
    const auto next = [](const std::size_t size) -> std::size_t {
        // From one byte past a boundary it jumps to one byte before the next: 1 to 511, 513 to
        // 1023. Otherwise it goes up by one. This tests the sizes where a check could be off by
        // one without trying each of the 32768.
        return size % 512 == 1 ? size + 510 : size + 1;
    };
    // The last size tried is the full image, as its length is itself a sector boundary; that is
    // the sound case in the final branch.
    for (std::size_t size = 0; size <= disk.image.size(); size = next(size)) {
        SCOPED_TRACE(size);
        const Bytes cut(disk.image.begin(), disk.image.begin() + static_cast<std::ptrdiff_t>(size));
        const Reading reading = Read(cut);
        if (size < BootSectorSize) {
            EXPECT_EQ(reading.boot.refusal, Refusal::ImageTooShort);
        } else if (size < disk.dataOffset) {
            // dataOffset is where the root directory ends. A disk cut exactly there has its boot
            // sector, FATs and root whole, so it is listed, with a warning.
            EXPECT_EQ(reading.boot.refusal, Refusal::PastImageEnd);
        } else if (size < disk.image.size()) {
            ASSERT_EQ(reading.boot.refusal, Refusal::None);
            ASSERT_FALSE(reading.listing.warnings.empty());
            // The warning about the cut comes first, ahead of those on folders that the cut has
            // made unreadable.
            EXPECT_EQ(reading.listing.warnings[0].problem, Problem::ImageCutShort);
        } else {
            EXPECT_EQ(reading.boot.refusal, Refusal::None);
            EXPECT_TRUE(reading.listing.warnings.empty());
        }
        // Each size must give valid JSON, the refused ones and the empty image included.
        EXPECT_TRUE(JsonCheck::Valid(Json(cut)));
    }
}

}  // namespace
}  // namespace varnolt::fat12
