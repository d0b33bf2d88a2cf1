// The FAT12 reader on disks made in memory, well formed and damaged, and on
// the corpus's converted disks against what mtools lists; the page's JSON
// listing of them (web/fat12_web.cpp).
#include "fat12/fat12.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fat12_builder.h"
#include "json_check.h"

// Builds FAT12 disks in memory from trees of nodes, damages some of them byte by byte, and
// compares what the reader and the web page's JSON function say with literal expectations. Most
// tests follow one path: BuildDisk lays out a tree and records the clusters it gave, the test
// patches the image, Read or Json runs on a copy, and Lines or WarningTexts turns the result into
// strings to compare. The order matters, because patches look up clusters that exist only once the
// disk is built. Outside Windows, a second group converts disks with the program and checks the
// reader against mdir, bringing both listings into one common form first.
extern "C" const char* varnolt_web_disk_contents(const std::uint8_t* image, std::uint32_t size);

namespace varnolt::fat12 {
namespace {

using test::JsonCheck;
using test::fat12::BuildDisk;
using test::fat12::Bytes;
using test::fat12::ClusterOffset;
using test::fat12::Date;
using test::fat12::Disk;
using test::fat12::Geometry;
using test::fat12::Node;
using test::fat12::PutEntry;
using test::fat12::SetFat;
using test::fat12::Time;

// Reads a copy of exactly `image`'s bytes, so that AddressSanitizer sees a
// read past its end.
Reading Read(const Bytes& image) {
    // An image that was shrunk with resize keeps its old allocation, so a read past its end would
    // still land in owned memory. The copy is gone when the caller uses the Reading, so this works
    // only as long as a Reading keeps no view into the image.
    const Bytes copy(image);
    return ReadVolume(copy);
}

std::string Json(const Bytes& image) {
    const Bytes copy(image);
    // The text goes into a string before the copy of the image is destroyed, so callers don't
    // depend on how long the returned pointer stays valid.
    return varnolt_web_disk_contents(copy.data(), static_cast<std::uint32_t>(copy.size()));
}

// One line per entry: "PATH SIZE YYYY-MM-DD HH:MM:SS", folders "PATH/".
std::vector<std::string> Lines(const Listing& listing) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        const Entry& entry = listing.entries[i];
        // A date of zero decodes to 1980-00-00: the year counts from 1980, and month and day are
        // shown as stored, not corrected. That is why undated nodes appear that way in the
        // expected lines.
        const Stamp s = DecodeStamp(entry.date, entry.time);
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", s.year, s.month, s.day, s.hour,
                      s.minute, s.second);
        // Path follows the parents of entry i, so the position in the listing has to be passed,
        // not just the entry.
        lines.push_back(Path(listing, i) + (entry.IsFolder() ? "/ " : " ") + std::to_string(entry.size) +
                        " " + stamp);
    }
    return lines;
}

std::vector<std::string> WarningTexts(const Listing& listing) {
    std::vector<std::string> texts;
    for (const Warning& warning : listing.warnings) {
        // A warning is worded with the full path of its folder, such as GAMES/LEVELS, which takes
        // the listing as well as the warning.
        texts.push_back(WarningText(warning, listing));
    }
    return texts;
}

// A disk of three levels: files with dates, an empty file, an empty folder.
std::vector<Node> SmallTree() {
    // The order and sizes here fix the cluster numbers that the damage messages spell out. With
    // clusters of 1024 bytes, 1200 bytes take two clusters and 5000 take five, and a folder's
    // direct children get theirs before its grandchildren, so LEVEL1.DAT comes after EMPTY. Adding
    // or resizing a node shifts those numbers. The dates cover the edges: 2107 is the last year
    // that seven bits counted from 1980 can hold, and 58 is the last even second, as FAT stores
    // seconds in steps of two.
    return {
        {.name = "README  TXT", .size = 1200, .date = Date(1987, 3, 2), .time = Time(12, 0, 58)},
        {.name = "GAMES",
         .folder = true,
         .date = Date(1990, 1, 1),
         .children =
             {{.name = "PACMAN  PRG", .size = 5000, .date = Date(1988, 12, 31), .time = Time(23, 59, 0)},
              {.name = "LEVELS", .folder = true, .children = {{.name = "LEVEL1  DAT", .size = 10}}},
              {.name = "EMPTY", .folder = true}}},
        {.name = "ZERO", .size = 0, .date = Date(2107, 12, 31), .time = Time(0, 0, 0)},
    };
}

TEST(Fat12, ListsEveryFolderDepthFirstWithNamesSizesAndDatesAsStored) {
    std::vector<Node> tree = SmallTree();
    const Disk disk = BuildDisk(Geometry{}, "MY DISK", tree);
    const Reading reading = Read(disk.image);
    // A refused disk would make the later checks fail in confusing ways, so the test ends here if
    // the boot sector isn't accepted.
    ASSERT_EQ(reading.boot.refusal, Refusal::None);
    EXPECT_TRUE(reading.listing.hasLabel);
    EXPECT_EQ(reading.listing.label, "MY DISK");
    // The order is part of the check: a folder comes right before its contents, and ZERO, the
    // root's last entry, comes after all of GAMES.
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
    // The disk is built without a label, so A.TXT has the root's first slot and the entries made
    // by hand start at the second. Each slot is 32 bytes.
    const std::size_t slot = disk.rootOffset + 32;
    PutEntry(disk, slot, "\xE5OLD    TXT", 0x00, 0, 5);                // deleted
    PutEntry(disk, slot + 32, "Blong name", AttributeLongName, 0, 0);  // a long name's part
    PutEntry(disk, slot + 64, "FIRST LABEL", AttributeVolume, 0, 0);   // the label, after a file
    PutEntry(disk, slot + 96, "SECONDLABEL", AttributeVolume, 0, 0);   // a second label: ignored
    // The literal is split because a hex escape takes every hex digit that follows it, and would
    // otherwise swallow the E5 of the name. The expected line below is split for the same reason.
    PutEntry(disk, slot + 128,
             "\x05"
             "E5 NAME",
             0x00, 0, 7);                                   // 0x05 stands for 0xE5
    // Blanks are trimmed only at the end of the 8-byte base and of the 3-byte extension, so this
    // comes out as "N O.S X". 0x21 sets the read-only bit too, and neither bit hides the entry.
    PutEntry(disk, slot + 160, "N O     S X", 0x21, 0, 3);  // inner blanks kept; archive bit
    // Only the first byte of the slot counts as the mark. The entry put after it is well formed,
    // so it would show up in the listing if reading went on.
    disk.image[slot + 192] = 0;                             // the end mark
    PutEntry(disk, slot + 224, "AFTER   END", 0x00, 0, 9);  // never read
    const Reading reading = Read(disk.image);
    ASSERT_EQ(reading.boot.refusal, Refusal::None);
    EXPECT_EQ(reading.listing.label, "FIRST LABEL");
    EXPECT_EQ(Lines(reading.listing), (std::vector<std::string>{
                                          "A.TXT 1 1980-00-00 00:00:00",
                                          "\xE5"
                                          "E5 NAME 7 1980-00-00 00:00:00",
                                          "N O.S X 3 1980-00-00 00:00:00",
                                      }));
}

// How a damaged disk is made from the small tree's. Its clusters: README.TXT
// 2 and 3, GAMES 4, PACMAN.PRG 5 to 9, LEVELS 10, EMPTY 11, LEVEL1.DAT 12.
// The entries of the root: README.TXT, GAMES, ZERO.
struct Damage {
    const char* name;
    // A plain function pointer, so a case's lambda can't capture anything. It gets the tree as
    // well, to look up the clusters that BuildDisk recorded.
    void (*damage)(Disk& disk, std::vector<Node>& tree);
    // Decides how the texts are read: with None they are all the warnings in order, otherwise they
    // must be exactly one text, the refusal's.
    Refusal refusal;
    std::vector<std::string> texts;  // the refusal, or the warnings
};

void Word(Bytes& image, const std::size_t offset, const unsigned value) {
    // Little-endian, as FAT stores its numbers: 4096 (0x1000) is written as 00 then 10. at()
    // throws if a wrong offset falls outside the image, instead of writing past it.
    image.at(offset) = static_cast<std::uint8_t>(value);
    image.at(offset + 1) = static_cast<std::uint8_t>(value >> 8U);
}

std::uint16_t ClusterOf(const std::vector<Node>& nodes, const std::string_view name) {
    for (const Node& node : nodes) {
        // A prefix is enough because file names are padded to 8+3 characters. The first match in
        // depth-first order wins, so "LEVEL" would find the folder LEVELS and not LEVEL1.DAT.
        if (node.name.starts_with(name)) {
            return node.cluster;
        }
        if (const std::uint16_t found = ClusterOf(node.children, name); found != 0) {
            return found;
        }
    }
    // 0 can mean "not found" because data clusters are numbered from 2. It also lets the recursion
    // above go on to the next sibling.
    return 0;
}

const std::vector<Damage>& Damages() {
    // The numbers in the texts follow from the default disk: 64 sectors of 512 bytes, 4 of them
    // before the data (one is the root directory), and 2 per cluster. That leaves 60 / 2 = 30
    // clusters, numbered 2 to 31, and a minimum of 4 + 2 = 6 sectors. A root of 4096 entries takes
    // 256 sectors, so 3 + 256 + 2 = 261. A total of 65535 gives (65535 - 4) / 2 = 32765 clusters.
    // Cluster 10 starts at 2048 + 8 * 1024 = 10240, so cutting 100 bytes into it leaves 10340.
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
             // With one sector per cluster, 1500 - 4 = 1496 clusters. The FAT also has two entries
             // before the first cluster, and each entry takes a byte and a half: 1498 * 1.5 = 2247
             // bytes, which need 5 sectors. The count stays within FAT12, so it is the size of the
             // FAT that is refused.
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
         [](Disk& d, auto& t) { SetFat(d, ClusterOf(t, "GAMES"), ClusterOf(t, "GAMES")); },
         Refusal::None,
         {"folder GAMES: its cluster chain loops back to cluster 4; the rest of the folder is not read"}},
        {"a chain that points past the last cluster",
         [](Disk& d, auto& t) { SetFat(d, ClusterOf(t, "LEVELS"), 0xFE0); },
         Refusal::None,
         {"folder GAMES/LEVELS: its cluster chain points to cluster 4064, past the last (31); the rest of "
          "the "
          "folder is not read"}},
        {"a chain into a free cluster",
         [](Disk& d, auto& t) { SetFat(d, ClusterOf(t, "LEVELS"), 0); },
         Refusal::None,
         {"folder GAMES/LEVELS: its cluster chain runs into cluster 0, which is free, reserved or bad; the "
          "rest "
          "of the folder is not read"}},
        {"a chain into a bad cluster",
         [](Disk& d, auto& t) { SetFat(d, ClusterOf(t, "LEVELS"), 0xFF7); },
         Refusal::None,
         {"folder GAMES/LEVELS: its cluster chain runs into cluster 4087, which is free, reserved or bad; "
          "the "
          "rest of the folder is not read"}},
        {"a chain into another folder's clusters",
         [](Disk& d, auto& t) { SetFat(d, ClusterOf(t, "EMPTY"), ClusterOf(t, "GAMES")); },
         Refusal::None,
         {"folder GAMES/EMPTY: its cluster chain runs into cluster 4 of a folder listed before; the rest of "
          "the "
          "folder is not read"}},
        {"a folder that contains itself",
         [](Disk& d, auto& t) {
             // The fourth slot of LEVELS, after ".", ".." and LEVEL1.DAT. An earlier slot would
             // overwrite one of them, and a later one would lie behind the end mark.
             PutEntry(d, ClusterOffset(d, ClusterOf(t, "LEVELS")) + 3 * 32, "SELF", AttributeFolder,
                      ClusterOf(t, "LEVELS"), 0);
         },
         Refusal::None,
         {"folder GAMES/LEVELS/SELF: it starts at cluster 10, where a folder listed before starts; its "
          "contents "
          "are not read again"}},
        {"a folder that contains the root's folder",
         [](Disk& d, auto& t) {
             // EMPTY holds only "." and "..", so its third slot is the first free one.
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
    // Built once, on the first call, and kept until the program ends, so the reference stays
    // valid.
    return damages;
}

TEST(Fat12, EachDamageGivesItsMessageAndNothingIsReadOutsideTheImage) {
    for (const Damage& damage : Damages()) {
        SCOPED_TRACE(damage.name);
        std::vector<Node> tree = SmallTree();
        // Built anew for each case, so no damage carries over to the next. The label must stay
        // empty: a label would take the root's first slot, and the cases that patch the second
        // slot would hit README.TXT instead of GAMES.
        Disk disk = BuildDisk(Geometry{}, "", tree);
        damage.damage(disk, tree);
        const Reading reading = Read(disk.image);
        EXPECT_EQ(reading.boot.refusal, damage.refusal);
        const std::string json = Json(disk.image);
        EXPECT_TRUE(JsonCheck::Valid(json)) << json;
        if (damage.refusal != Refusal::None) {
            // The single refusal text is compared as a whole list, so a case with no text or two
            // fails here. The line below takes the first text without checking that there is one.
            EXPECT_EQ(std::vector<std::string>{RefusalText(reading.boot)}, damage.texts);
            EXPECT_EQ(json, R"({"fat":false,"reason":"no FAT12 file system: )" + damage.texts[0] + "\"}");
        } else {
            // Compares the whole list, so an extra warning, a missing one or a different order
            // fails.
            EXPECT_EQ(WarningTexts(reading.listing), damage.texts);
            for (const std::string& text : damage.texts) {
                // The quotes on both sides make this match a complete JSON string and not part of
                // a longer one. It works because none of the texts has a character that JSON
                // escapes.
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
        // Gives F100 to F139, each padded to the 11 characters of a stored name: four, then four
        // blanks, then TXT.
        files.push_back({.name = std::to_string(100 + i).insert(0, 1, 'F') + "    TXT", .size = 0});
    }
    std::vector<Node> tree = {{.name = "MANY", .folder = true, .children = files}};
    Disk disk = BuildDisk(Geometry{}, "", tree);
    // The folder's first cluster should lead to its second. Marking its FAT entry free breaks the
    // chain right after the first 32 slots.
    SetFat(disk, tree[0].cluster, 0);
    const Reading reading = Read(disk.image);
    ASSERT_EQ(reading.boot.refusal, Refusal::None);
    // MANY, and the 30 files after "." and ".." in its first cluster.
    ASSERT_EQ(reading.listing.entries.size(), 1 + 30U);
    // Entry 0 is MANY itself, so entry i is file F(99 + i), and entry 30 is F129, the last one
    // before the break.
    EXPECT_EQ(Path(reading.listing, 30), "MANY/F129.TXT");
    EXPECT_EQ(WarningTexts(reading.listing),
              (std::vector<std::string>{"folder MANY: its cluster chain runs into cluster 0, which is free, "
                                        "reserved or bad; the rest of the folder is not read"}));
}

TEST(Fat12, FoldersDeeperThanTheLimitAreListedButNotRead) {
    Node deepest{.name = "BOTTOM  TXT", .size = 1};
    // Wraps from the inside out, from D34 down to D1, so D1 ends up in the root. Two folders and
    // the file lie below the limit, so a reader that went one level too deep would list more
    // entries than expected.
    for (std::size_t level = MaxDepth + 2; level > 0; --level) {
        Node folder{.name = std::to_string(level).insert(0, 1, 'D'), .folder = true, .children = {deepest}};
        deepest = folder;
    }
    std::vector<Node> tree = {deepest};
    Geometry geometry;
    // The 34 nested folders and the file need 35 clusters, more than the default disk's 30. With
    // 200 sectors there are (200 - 4) / 2 = 98.
    geometry.totalSectors = 200;
    const Disk disk = BuildDisk(geometry, "", tree);
    const Reading reading = Read(disk.image);
    ASSERT_EQ(reading.boot.refusal, Refusal::None);
    // D1 to D32 are listed, one per level, and what D32 contains is not.
    ASSERT_EQ(reading.listing.entries.size(), MaxDepth);
    const std::string last = Path(reading.listing, MaxDepth - 1);
    // The literal 32, here and in the warning, has to change along with MaxDepth.
    EXPECT_TRUE(last.ends_with("/D32")) << last;
    EXPECT_EQ(WarningTexts(reading.listing),
              (std::vector<std::string>{"folder " + last +
                                        ": it lies 32 folders deep; its contents are not read"}));
}

TEST(Fat12, TheListingStopsAtItsLimit) {
    // All the files have the same name, which the reader accepts: it lists entries as they are
    // stored and doesn't look for duplicates.
    std::vector<Node> files(MaxEntries + 5, Node{.name = "FILE    TXT"});
    std::vector<Node> tree = {{.name = "BIG", .folder = true, .children = files}};
    Geometry geometry;
    // The folder needs 20005 files plus "." and "..", so 20007 slots of 32 bytes, or 1251 clusters
    // of 512 bytes. 4000 sectors hold that and stay below FAT12's limit on clusters. A FAT of 12
    // sectors has 6144 bytes, room for 4096 entries, enough for every cluster.
    geometry.sectorsPerCluster = 1;
    geometry.totalSectors = 4000;
    geometry.sectorsPerFat = 12;
    const Disk disk = BuildDisk(geometry, "", tree);
    const Reading reading = Read(disk.image);
    ASSERT_EQ(reading.boot.refusal, Refusal::None);
    // BIG counts as an entry too, so 19999 of its files are listed.
    EXPECT_EQ(reading.listing.entries.size(), MaxEntries);
    EXPECT_EQ(WarningTexts(reading.listing),
              (std::vector<std::string>{"the listing stops after 20000 entries"}));
}

// Cut anywhere, a disk is refused or listed as far as it goes, and nothing
// is read past the cut.
TEST(Fat12, ADiskCutShortAnywhereIsRefusedOrListedWithAWarning) {
    std::vector<Node> tree = SmallTree();
    const Disk disk = BuildDisk(Geometry{}, "CUT", tree);
    // Tries only the sizes around each sector boundary: 0, 1, 511, 512, 513, 1023, 1024 and so on.
    // From a multiple of 512 it goes up by 1, from one past it by 510, and from one short of it by
    // 1. The last size is the whole image, which must give no warning.
    for (std::size_t size = 0; size <= disk.image.size(); size += size % 512 == 0   ? 1
                                                                  : size % 512 == 1 ? 510
                                                                                    : 1) {
        SCOPED_TRACE(size);
        const Bytes cut(disk.image.begin(), disk.image.begin() + static_cast<std::ptrdiff_t>(size));
        const Reading reading = Read(cut);
        if (size < BootSectorSize) {
            EXPECT_EQ(reading.boot.refusal, Refusal::ImageTooShort);
        } else if (size < disk.dataOffset) {
            // Everything before the data area, the root directory included, has to be there in
            // full. A cut there is a refusal, not a warning.
            EXPECT_EQ(reading.boot.refusal, Refusal::PastImageEnd);
        } else if (size < disk.image.size()) {
            ASSERT_EQ(reading.boot.refusal, Refusal::None);
            // Must stop the test here, as the next line reads the first warning.
            ASSERT_FALSE(reading.listing.warnings.empty());
            // The cut is reported before any folder it affects, so it is the first warning however
            // many follow.
            EXPECT_EQ(reading.listing.warnings[0].problem, Problem::ImageCutShort);
        } else {
            EXPECT_EQ(reading.boot.refusal, Refusal::None);
            EXPECT_TRUE(reading.listing.warnings.empty());
        }
        EXPECT_TRUE(JsonCheck::Valid(Json(cut)));
    }
}

TEST(Fat12Json, GivesTheListingInThePagesForm) {
    std::vector<Node> tree = {
        {.name = "HELLO   TXT", .size = 54, .date = Date(1987, 3, 2), .time = Time(12, 0, 0)},
        {.name = "DIR",
         .folder = true,
         .date = Date(1993, 5, 24),
         .time = Time(9, 5, 0),
         .children = {{.name = "A", .size = 1}}},
    };
    const Disk disk = BuildDisk(Geometry{}, "HELLO", tree);
    // The dates here go down to the minute, and a folder's path has no slash at its end, unlike in
    // Lines.
    EXPECT_EQ(Json(disk.image),
              R"({"fat":true,"label":"HELLO","files":[)"
              R"({"path":"HELLO.TXT","size":54,"date":"1987-03-02 12:00","folder":false},)"
              R"({"path":"DIR","size":0,"date":"1993-05-24 09:05","folder":true},)"
              R"({"path":"DIR/A","size":1,"date":"1980-00-00 00:00","folder":false}],"warnings":[]})");
    std::vector<Node> none;
    // Without a label the JSON gives null and not an empty string, and the lists are present even
    // when they are empty.
    const Disk empty = BuildDisk(Geometry{}, "", none);
    EXPECT_EQ(Json(empty.image), R"({"fat":true,"label":null,"files":[],"warnings":[]})");
    // A null pointer with size 0 gets the same answer as an empty image.
    EXPECT_EQ(
        std::string(varnolt_web_disk_contents(nullptr, 0)),
        R"({"fat":false,"reason":"no FAT12 file system: the image holds 0 bytes, less than a boot sector"})");
}

// Every byte a name may hold comes out as valid JSON: printable ASCII as it
// is, quotes and backslashes escaped, anything else (and "/") as U+FFFD.
TEST(Fat12Json, NamesOfAnyByteAreValidUtf8) {
    // Starts at 1 because a first byte of 0 is the end mark, so there would be no entry to show.
    for (int byte = 1; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        if (byte == 0xE5) {
            continue;  // a deleted entry
        }
        std::vector<Node> none;
        Disk disk = BuildDisk(Geometry{}, std::string(1, static_cast<char>(byte)) + "LABEL", none);
        // The label takes the root's first slot, so the entry goes into the second. Each byte is
        // thus tested at the start of a label and of a file name on the same disk.
        PutEntry(disk, disk.rootOffset + 32, std::string(1, static_cast<char>(byte)) + "X", 0, 0, 0);
        const std::string json = Json(disk.image);
        ASSERT_TRUE(JsonCheck::Valid(json)) << json;
        const char c = static_cast<char>(byte);
        std::string shown = byte == 5 ? "\xEF\xBF\xBD" : std::string(1, c);  // 0x05 stands for 0xE5
        // 0x7F is a control character too, so the printable range ends at 0x7E.
        if (byte < 0x20 || byte > 0x7E || c == '/') {
            shown = "\xEF\xBF\xBD";
        } else if (c == '"' || c == '\\') {
            shown = std::string("\\") + c;
        }
        // A slash is replaced in a path, where it would look like a folder separator, but kept in
        // the label, which is no path.
        const std::string label = c == '/' ? std::string("/") : shown;
        EXPECT_NE(json.find(R"("label":")" + label + R"(LABEL")"), std::string::npos) << json;
        EXPECT_NE(json.find(R"("path":")" + shown + R"(X")"), std::string::npos) << json;
    }
}

#ifndef _WIN32

// ---- The corpus, converted by the program, against mtools ----

// What a command writes on its standard output (its standard error too),
// and its status.
struct Output {
    // Stays -1 if the command couldn't be started or didn't exit by itself, so a check against 0
    // covers those cases as well.
    int status = -1;
    std::string text;
};

Output Run(const std::string& command) {
    Output output;
    // The command goes through the shell, so paths in it must pass through Quoted first. The
    // redirection is added at the end and applies to the last command only, so pass a single
    // command. popen, like mkdtemp and the status macros used here, is POSIX, hence the guard
    // against Windows.
    FILE* const pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    std::size_t got = 0;
    // fread returns 0 at the end of the output or on an error. A short read is normal with a
    // pipe's last bytes, so only the bytes received are appended.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.text.append(buffer, got);
    }
    // Waits for the command to end and returns a wait status, not the exit code. The exit code has
    // to be taken out of it, and exists only if the command wasn't ended by a signal.
    const int status = pclose(pipe);
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

bool HaveMtools() {
    // The shell itself looks the name up, so mdir isn't run.
    return Run("command -v mdir").status == 0;
}

// A listing as mtools and the reader both give it: the label and, for each
// folder ("" for the root), its entries in order as "NAME SIZE DATE H:MM"
// ("NAME <DIR> DATE H:MM" for a folder).
struct Contents {
    bool hasLabel = false;
    std::string label;
    // The map ignores the order in which the two sides visit folders, while each list keeps the
    // order of entries. An empty folder must be there with an empty list, or the maps would
    // differ.
    std::map<std::string, std::vector<std::string>> folders;
};

std::string Line(const std::string& name, const std::string& size, const std::string& date, int hour,
                 int minute) {
    // Both sides build their lines here, so padding can't make them differ: nine hours and five
    // minutes is 9:05 on either side. Seconds are left out.
    return name + " " + size + " " + date + " " + std::to_string(hour) + ":" + (minute < 10 ? "0" : "") +
           std::to_string(minute);
}

std::string RightTrimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// `mdir -/ -a`'s listing (or `mdir -a`'s, of a root with no entry at all).
Contents FromMdir(const std::string& text) {
    Contents contents;
    std::istringstream lines(text);
    std::string line;
    std::string folder;
    bool inFolder = false;
    while (std::getline(lines, line)) {
        if (line.starts_with(" Volume in drive ")) {
            // The label is what follows the first " is ". A line that says there is no label
            // leaves the label empty.
            const std::size_t is = line.find(" is ");
            contents.hasLabel = is != std::string::npos && line.find("has no label") == std::string::npos;
            if (contents.hasLabel) {
                contents.label = RightTrimmed(line.substr(is + 4));
            }
        } else if (line.starts_with("Total files listed:")) {
            // The totals that follow belong to no folder and must not be read as entries.
            inFolder = false;
        } else if (line.starts_with("Directory for ::/")) {
            // The prefix is 17 characters long and includes the slash, so "::/GAMES" gives GAMES
            // and the root gives an empty name, the keys FromReader uses.
            folder = line.substr(17);
            // Merely naming the key creates its empty list, so a folder without entries is
            // recorded too.
            contents.folders[folder];
            inFolder = true;
        } else if (inFolder && line.size() > 12 && line[0] != ' ' && line[0] != '.') {
            // mdir prints the stored name in columns: 8 characters of base, a blank, 3 of
            // extension, then the rest. The condition above leaves out the indented summary lines,
            // "." and "..", and lines too short to have these columns, such as "No files".
            const std::string base = RightTrimmed(line.substr(0, 8));
            const std::string extension = RightTrimmed(line.substr(9, 3));
            std::istringstream rest(line.substr(12));
            std::string size;
            std::string date;
            std::string clock;
            // Splits at blanks, so the widths of these columns don't matter. For a folder, <DIR>
            // stands where the size would be.
            rest >> size >> date >> clock;
            const std::size_t colon = clock.find(':');
            const int hour = std::atoi(clock.substr(0, colon).c_str());
            const int minute = std::atoi(clock.substr(colon + 1).c_str());
            contents.folders[folder].push_back(
                Line(base + (extension.empty() ? "" : "." + extension), size, date, hour, minute));
        }
    }
    return contents;
}

Contents FromReader(const Listing& listing) {
    // The root's key is put in from the start, so a disk without entries still has an empty root
    // to compare.
    Contents contents{.hasLabel = listing.hasLabel, .label = listing.label, .folders = {{"", {}}}};
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        const Entry& entry = listing.entries[i];
        const Stamp s = DecodeStamp(entry.date, entry.time);
        char date[16];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", s.year, s.month, s.day);
        // Root marks an entry that lies in no folder, and must be tested first: it is not a
        // position in the listing that Path could follow.
        const std::string parent = entry.parent == Root ? "" : Path(listing, entry.parent);
        contents.folders[parent].push_back(Line(
            entry.name, entry.IsFolder() ? "<DIR>" : std::to_string(entry.size), date, s.hour, s.minute));
        if (entry.IsFolder()) {
            // Creates the folder's list before any of its entries come, so that an empty folder
            // matches the one FromMdir records.
            contents.folders[Path(listing, i)];
        }
    }
    return contents;
}

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened gives no bytes, which the reader then refuses as too short.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Scratch {
    Scratch() {
        // mkdtemp replaces the six X in place, so the name needs a buffer that can be written to.
        // If it fails, path stays empty, and the tests check for that before they use it.
        std::string name = (std::filesystem::temp_directory_path() / "fat12_test.XXXXXX").string();
        if (mkdtemp(name.data()) != nullptr) {
            path = name;
        }
    }
    ~Scratch() {
        std::error_code error;
        // The overload with an error code doesn't throw, which a destructor must not do. A folder
        // that can't be removed is left behind without failing the test.
        std::filesystem::remove_all(path, error);
    }
    // A copy would delete the folder in its own destructor while the original still uses it.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::filesystem::path path;
};

// Converts `msa` with the program into the scratch folder and compares the
// reader's listing with mtools's; the converted disk, for more checks.
Bytes CheckAgainstMtools(const std::filesystem::path& msa, const Scratch& scratch) {
    const std::filesystem::path st = scratch.path / (msa.stem().string() + ".st");
    const Output conversion =
        Run(Quoted(VARNOLT_EXE) + " " + Quoted(msa.string()) + " " + Quoted(st.string()));
    // The checks here are EXPECT and not ASSERT because ASSERT needs a function that returns void.
    // If no disk was written, mdir fails and the reader refuses the empty image, so the two agree
    // and only this check reports the failed conversion.
    EXPECT_EQ(conversion.status, 0) << conversion.text;
    const Bytes image = ReadFile(st);
    const Reading reading = Read(image);
    const std::string mtools = "MTOOLS_SKIP_CHECK=1 mdir -a -i " + Quoted(st.string()) + " ::";
    // The recursive form, with hidden entries included. The variable makes mtools skip its own
    // checks of the file system, so it also lists disks it would otherwise turn down.
    Output listed = Run("MTOOLS_SKIP_CHECK=1 mdir -/ -a -i " + Quoted(st.string()) + " ::");
    if (listed.status != 0) {
        // mdir -/ finds nothing to list in a root with no entry at all.
        listed = Run(mtools);
        if (listed.status == 0) {
            EXPECT_NE(listed.text.find("No files"), std::string::npos) << listed.text;
        }
    }
    if (listed.status != 0) {
        // If both forms of mdir fail, the reader has to refuse the disk too. There is no listing
        // to compare, so the function ends here.
        EXPECT_NE(reading.boot.refusal, Refusal::None) << "mtools refuses it: " << listed.text;
        return image;
    }
    EXPECT_EQ(reading.boot.refusal, Refusal::None) << RefusalText(reading.boot);
    const Contents expected = FromMdir(listed.text);
    const Contents got = FromReader(reading.listing);
    EXPECT_EQ(got.hasLabel, expected.hasLabel);
    EXPECT_EQ(got.label, expected.label);
    // Compares folders, entries, their order, sizes, dates and minutes at once. The raw output of
    // mdir is printed on failure, to tell a parsing mistake from a reader's.
    EXPECT_EQ(got.folders, expected.folders) << listed.text;
    EXPECT_TRUE(reading.listing.warnings.empty()) << testing::PrintToString(WarningTexts(reading.listing));
    EXPECT_TRUE(JsonCheck::Valid(Json(image)));
    return image;
}

TEST(Fat12Corpus, EveryConvertedDiskListsAsMtoolsListsIt) {
    const std::filesystem::path corpus = std::filesystem::path(VARNOLT_CORPUS_DIR) / "msa";
    if (!std::filesystem::is_directory(corpus)) {
        // Without the corpus or mtools the test is skipped and not failed, so the rest can run on
        // any machine.
        GTEST_SKIP() << "no corpus at " << corpus << " (configure with -DVARNOLT_CORPUS_DIR=FOLDER)";
    }
    if (!HaveMtools()) {
        GTEST_SKIP() << "mtools is not installed (mdir)";
    }
    const Scratch scratch;
    // With an empty path the converted disks would be written to the current directory.
    ASSERT_FALSE(scratch.path.empty());
    std::size_t images = 0;
    for (const auto& file : std::filesystem::directory_iterator(corpus)) {
        SCOPED_TRACE(file.path().filename().string());
        CheckAgainstMtools(file.path(), scratch);
        ++images;
    }
    // Guards against a corpus that is incomplete, where the loop would pass with little or nothing
    // checked. Adding a disk to the corpus means raising this number.
    EXPECT_EQ(images, 9U);
}

TEST(Fat12Corpus, TheExampleListsHelloTxt) {
    if (!HaveMtools()) {
        GTEST_SKIP() << "mtools is not installed (mdir)";
    }
    const Scratch scratch;
    ASSERT_FALSE(scratch.path.empty());
    // The example is part of the source tree, so this test needs mtools but no corpus.
    const Bytes image =
        CheckAgainstMtools(std::filesystem::path(VARNOLT_SOURCE_DIR) / "examples/hello.msa", scratch);
    const Reading reading = Read(image);
    // Must stop the test if it fails, as the next lines read the first entry.
    ASSERT_EQ(reading.listing.entries.size(), 1U);
    EXPECT_EQ(reading.listing.entries[0].name, "HELLO.TXT");
    EXPECT_EQ(reading.listing.entries[0].size, 54U);
    EXPECT_EQ(reading.listing.label, "VARNOLT");
    EXPECT_NE(Json(image).find(R"({"path":"HELLO.TXT","size":54,)"), std::string::npos);
}

#endif

}  // namespace
}  // namespace varnolt::fat12
