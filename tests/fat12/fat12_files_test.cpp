// The FAT12 reader on files: where each file's bytes lie, damaged file
// chains each with its warning, and VFAT long names taken only whole and
// with their short name's checksum.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fat12/fat12.h"
#include "fat12_builder.h"
#include "fat12_test_kit.h"
#include "json_check.h"

namespace varnolt::fat12 {
namespace {

using test::JsonCheck;
using test::fat12::BuildDisk;
using test::fat12::Bytes;
using test::fat12::ClusterOf;
using test::fat12::ClusterOffset;
using test::fat12::Disk;
using test::fat12::Geometry;
using test::fat12::Node;
using test::fat12::PutEntry;
using test::fat12::PutLongName;
using test::fat12::SetFat;
using test_kit::Json;
using test_kit::Read;
using test_kit::SmallTree;
using test_kit::WarningTexts;

// A path the listing lacks is recorded as a failure without stopping the test: the caller goes on
// with index 0, so later messages may be about another entry. Of two equal paths the first counts.
std::size_t Find(const Listing& listing, const std::string& path) {
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        if (Path(listing, i) == path) {
            return i;
        }
    }
    ADD_FAILURE() << "no " << path;
    return 0;
}

// Stores the low 16 bits of the value, low byte first, as FAT fields lie on a disk: 2 becomes 02
// 00. An offset outside the image makes at() throw.
void SetWord(Bytes& image, const std::size_t offset, const unsigned value) {
    image.at(offset) = static_cast<std::uint8_t>(value);
    image.at(offset + 1) = static_cast<std::uint8_t>(value >> 8U);
}

// The small tree's clusters, of 1024 bytes: README.TXT (1200 bytes) 2 and
// 3, GAMES 4, PACMAN.PRG (5000 bytes) 5 to 9, LEVELS 10, EMPTY 11,
// LEVEL1.DAT 12. The builder fills file byte i with i % 256.
struct ChainDamage {
    const char* name;
    // Changes the finished disk in place before it is read. A plain function pointer will do,
    // since the lambdas capture nothing.
    void (*damage)(Disk& disk);
    const char* file;        // the file looked at
    std::uint32_t readable;  // its bytes that can still be read
    // The warnings of the whole listing in order, not just those about the file, so one too many
    // fails the case as well. Empty for a sound disk.
    std::vector<std::string> texts;
    bool crossed = false;  // its bytes after the first cluster are another file's
};

TEST(Fat12Files, EachDamagedChainGivesItsWarningAndTheBytesBeforeIt) {
    // PACMAN.PRG's chain runs 5, 6, 7, 8, 9. A changed link in cluster 6 leaves 5 and 6 to read, 2
    // * 1024 = 2048 bytes; one in cluster 8 leaves four clusters, 4096 bytes. To cross-link it,
    // the third entry of GAMES (after "." and "..") gets first cluster 2 in the word at its byte
    // 26. The cut image keeps 100 bytes of cluster 7, from 7168 to 7268, but a cluster that is not
    // wholly there gives no bytes.
    const std::vector<ChainDamage> damages = {
        {"sound", [](Disk&) {}, "GAMES/PACMAN.PRG", 5000, {}},
        {"a chain that loops",
         [](Disk& d) { SetFat(d, 6, 5); },
         "GAMES/PACMAN.PRG",
         2048,
         {"file GAMES/PACMAN.PRG: its cluster chain loops back to cluster 5; the file is cut short there"}},
        {"a chain past the last cluster",
         [](Disk& d) { SetFat(d, 6, 0xFE0); },
         "GAMES/PACMAN.PRG",
         2048,
         {"file GAMES/PACMAN.PRG: its cluster chain points to cluster 4064, past the last (31); the file is "
          "cut short there"}},
        {"a chain into a free cluster",
         [](Disk& d) { SetFat(d, 6, 0); },
         "GAMES/PACMAN.PRG",
         2048,
         {"file GAMES/PACMAN.PRG: its cluster chain runs into cluster 0, which is free, reserved or bad; the "
          "file is cut short there"}},
        {"a chain into a bad cluster",
         [](Disk& d) { SetFat(d, 8, 0xFF7); },
         "GAMES/PACMAN.PRG",
         4096,
         {"file GAMES/PACMAN.PRG: its cluster chain runs into cluster 4087, which is free, reserved or bad; "
          "the file is cut short there"}},
        {"a size beyond the chain",
         [](Disk& d) { SetFat(d, 6, 0xFFF); },
         "GAMES/PACMAN.PRG",
         2048,
         {"file GAMES/PACMAN.PRG: it says it holds 5000 bytes, but its cluster chain ends after 2048; the "
          "file "
          "is cut short there"}},
        {"two files cross-linked",
         [](Disk& d) { SetWord(d.image, ClusterOffset(d, 4) + 2 * 32 + 26, 2); },
         "GAMES/PACMAN.PRG",
         2048,
         {"file GAMES/PACMAN.PRG: its cluster chain runs into cluster 2, which file README.TXT holds too "
          "(the "
          "two are cross-linked)",
          "file GAMES/PACMAN.PRG: it says it holds 5000 bytes, but its cluster chain ends after 2048; the "
          "file "
          "is cut short there"},
         true},
        {"a file that starts at cluster 0",
         [](Disk& d) { SetWord(d.image, d.rootOffset + 26, 0); },
         "README.TXT",
         0,
         {"file README.TXT: it starts at cluster 0, which does not exist (2 to 31); its bytes are not read"}},
        {"a file past the image's end",
         [](Disk& d) { d.image.resize(ClusterOffset(d, 7) + 100); },
         "GAMES/PACMAN.PRG",
         2048,
         {"the image ends at byte 7268, before the end of the file system (32768 bytes): what lies past it "
          "is "
          "not listed",
          "file GAMES/PACMAN.PRG: its cluster 7 lies past the end of the image; the file is cut short there",
          "folder GAMES/LEVELS: its cluster 10 lies past the end of the image; the rest of the folder is not "
          "read",
          "folder GAMES/EMPTY: its cluster 11 lies past the end of the image; the rest of the folder is not "
          "read"}},
        {"a folder's chain into a file's cluster",
         [](Disk& d) {
             // Links GAMES, in cluster 4, on to the second cluster of README.TXT, which the reader
             // has listed by then.
             SetFat(d, 4, 3);
             // GAMES holds five entries (".", "..", PACMAN.PRG, LEVELS, EMPTY), so slots 5 to 31
             // are unused. A slot whose first byte is 0 ends a folder; marked 0xE5, as deleted,
             // they let the reader go on to the cluster's end and follow the damaged link.
             for (std::size_t at = 5 * 32; at < 1024; at += 32) {
                 d.image.at(ClusterOffset(d, 4) + at) = 0xE5;
             }
         },
         "README.TXT",
         1200,
         {"folder GAMES: its cluster chain runs into cluster 3 of a file listed before; the rest of the "
          "folder "
          "is not read"}},
    };
    for (const ChainDamage& damage : damages) {
        SCOPED_TRACE(damage.name);
        std::vector<Node> tree = SmallTree();
        // Built anew for each case, so that no damage carries over to the next.
        Disk disk = BuildDisk(Geometry{}, "", tree);
        damage.damage(disk);
        const Reading reading = Read(disk.image);
        ASSERT_EQ(reading.boot.refusal, Refusal::None);
        EXPECT_EQ(WarningTexts(reading.listing), damage.texts);
        const Entry& entry = reading.listing.entries[Find(reading.listing, damage.file)];
        EXPECT_EQ(entry.readable, damage.readable);
        // The bytes that can be read are the file's first ones, in order.
        std::uint32_t at = 0;
        // An entry's extents lie side by side in the array the whole listing shares. `at` counts
        // the file's bytes across them, and its low byte is the value the builder wrote there.
        for (std::size_t e = entry.firstExtent; e < entry.firstExtent + entry.extentCount; ++e) {
            const Extent& extent = reading.listing.extents[e];
            for (std::size_t i = 0; i < extent.length; ++i, ++at) {
                // Cross-linked, PACMAN.PRG reads README.TXT's two clusters, 2048 bytes, of which
                // README.TXT fills just 1200. The pattern is therefore checked in the first
                // cluster alone.
                if (!damage.crossed || at < 1024) {
                    ASSERT_EQ(disk.image.at(extent.offset + i), static_cast<std::uint8_t>(at)) << at;
                }
            }
        }
        // Catches an extent that is missing or too short, which the loop above would pass over.
        EXPECT_EQ(at, damage.readable);
        const std::string json = Json(disk.image);
        EXPECT_TRUE(JsonCheck::Valid(json)) << json;
        // Damage must show on an entry in the JSON too, and a sound disk must mark none.
        EXPECT_EQ(json.find(R"("warned":true)") != std::string::npos, !damage.texts.empty()) << json;
    }
}

TEST(Fat12Files, AFileInPiecesHasAnExtentForEachRun) {
    // 4000 bytes need four clusters of 1024, which the builder lays in a row from cluster 2.
    std::vector<Node> tree = {{.name = "A       BIN", .size = 4000}};
    Disk disk = BuildDisk(Geometry{}, "", tree);
    // Clusters 2, 3, then 7 and 8: two runs.
    SetFat(disk, 3, 7);
    SetFat(disk, 7, 8);
    SetFat(disk, 8, 0xFFF);
    const Reading reading = Read(disk.image);
    // The FAT entries of clusters 4 and 5 are left as they were, though the file no longer reaches
    // them; that gives no warning.
    ASSERT_TRUE(reading.listing.warnings.empty()) << testing::PrintToString(WarningTexts(reading.listing));
    const Entry& entry = reading.listing.entries[0];
    ASSERT_EQ(entry.extentCount, 2U);
    EXPECT_EQ(reading.listing.extents[0].offset, ClusterOffset(disk, 2));
    EXPECT_EQ(reading.listing.extents[0].length, 2048U);
    EXPECT_EQ(reading.listing.extents[1].offset, ClusterOffset(disk, 7));
    // Clusters 7 and 8 have room for 2048 bytes, but the last extent stops at the file's size,
    // after 1952.
    EXPECT_EQ(reading.listing.extents[1].length, 4000U - 2048U);
}

TEST(Fat12Files, LongNamesAreTakenWholeAndWithTheirShortNamesChecksum) {
    std::vector<Node> none;
    Disk disk = BuildDisk(Geometry{}, "", none);
    std::size_t slot = disk.rootOffset;
    // PutLongName writes the name's parts, then the short entry, and returns the slot after them.
    // These 37 units, at 13 to a part, take three parts.
    slot = PutLongName(disk, slot, u"A long name of more than 26 units.txt", "ALONGN~1TXT");
    // 0x12 is stored in place of the short name's own checksum, so the reader must fall back to
    // the short name.
    slot = PutLongName(disk, slot, u"Wrong sum.txt", "WRONGS~1TXT", 0x12);
    slot = PutLongName(disk, slot, u"Pair \U0001F600 and lone \xD800.txt", "PAIRAN~1TXT");
    // A name's last part lost: the rest does not make the name.
    const std::size_t lost = slot;
    slot = PutLongName(disk, slot, u"Its first part is lost, so not taken", "ITSFIR~1   ");
    // Parts are stored last one first, so the name's first slot holds its end. The two parts left
    // still carry the right checksum, yet must not be taken.
    disk.image.at(lost) = 0xE5;
    // A part of a name, then a short entry of another name.
    slot = PutLongName(disk, slot, u"Orphan", "ORPHAN     ");
    // slot - 32 is the short entry just written. With it deleted, the part before it must not pass
    // to OTHER.
    disk.image.at(slot - 32) = 0xE5;
    PutEntry(disk, slot, "OTHER      ", 0, 0, 0);
    const Reading reading = Read(disk.image);
    ASSERT_EQ(reading.boot.refusal, Refusal::None);
    std::vector<std::string> names;
    for (const Entry& entry : reading.listing.entries) {
        names.push_back(ShownName(entry));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A long name of more than 26 units.txt", "WRONGS~1.TXT",
                                               "Pair \xF0\x9F\x98\x80 and lone \xEF\xBF\xBD.txt", "ITSFIR~1",
                                               "OTHER"}));
    const std::string json = Json(disk.image);
    EXPECT_NE(json.find(R"({"path":"A long name of more than 26 units.txt","short":"ALONGN~1.TXT",)"),
              std::string::npos)
        << json;
}

// A long name's parts in one cluster of a folder and its short entry in
// the next.
TEST(Fat12Files, ALongNameGoesOnIntoTheFoldersNextCluster) {
    // With "." and ".." that makes 42 entries, more than the 32 one cluster holds.
    std::vector<Node> files(40, Node{.name = "FILE    TXT"});
    std::vector<Node> tree = {{.name = "MANY", .folder = true, .children = files}};
    Disk disk = BuildDisk(Geometry{}, "", tree);
    // MANY's two clusters (one after the other) of 32 entries each: the
    // part in the first's last slot, the short entry in the second's first.
    const std::size_t first = ClusterOffset(disk, ClusterOf(tree, "MANY"));
    // PutLongName writes straight on through the image, so its short entry lands in MANY's second
    // cluster only if that cluster follows the first.
    ASSERT_EQ(ClusterOffset(disk, ClusterOf(tree, "MANY") + 1), first + 1024);
    // The name fits in one part, so two of the FILE.TXT entries are overwritten.
    PutLongName(disk, first + 31 * 32, u"Split.txt", "SPLIT   TXT");
    const Reading reading = Read(disk.image);
    ASSERT_EQ(reading.boot.refusal, Refusal::None);
    // Entry 0 is MANY. Slots 2 to 30 give 29 files, entries 1 to 29, and the part in slot 31 gives
    // none, so the short entry is entry 30.
    EXPECT_EQ(Path(reading.listing, 1 + 29), "MANY/Split.txt");
}

}  // namespace
}  // namespace varnolt::fat12
