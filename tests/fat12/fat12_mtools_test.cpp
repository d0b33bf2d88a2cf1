// The FAT12 reader against mtools: the corpus and examples/hello.msa
// converted by the program and the tests' own disks, listed by both, and
// the corpus's files as mcopy copies them.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fat12/fat12.h"
#include "fat12_builder.h"
#include "fat12_mtools_kit.h"
#include "fat12_test_kit.h"
#include "json_check.h"

namespace varnolt::fat12 {
namespace {

using test::JsonCheck;
using test::fat12::BuildDisk;
using test::fat12::Bytes;
using test::fat12::Date;
using test::fat12::Disk;
using test::fat12::Geometry;
using test::fat12::Node;
using test::fat12::Time;
using test_kit::Json;
using test_kit::Read;
using test_kit::SmallTree;
using test_kit::WarningTexts;

#ifndef _WIN32
using namespace mtools_kit;
#endif

#ifndef _WIN32

// Converts `msa` with the program into the scratch folder: the ST image's
// name there.
std::filesystem::path Convert(const std::filesystem::path& msa, const Scratch& scratch) {
    // The name keeps only the stem, so hello.msa becomes hello.st; two inputs with the same stem
    // would share one ST file in the scratch folder.
    const std::filesystem::path st = scratch.path / (msa.stem().string() + ".st");
    // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot stand in a function that
    // returns a value. A failed conversion is therefore recorded and the caller still goes on with
    // the name.
    const Output conversion =
        Shell(Quoted(VARNOLT_EXE) + " " + Quoted(msa.string()) + " " + Quoted(st.string()));
    EXPECT_EQ(conversion.status, 0) << conversion.text;
    return st;
}

// The tests' own disks list as mtools lists them too, so that what the
// damaged ones are made from is a sound FAT12 volume.
TEST(Fat12Mtools, BuiltDisksListAsMtoolsListsThem) {
    if (!HaveMtools()) {
        GTEST_SKIP() << "mtools is not installed (mdir)";
    }
    const Scratch scratch;
    // With an empty path the disks would be written into the working directory.
    ASSERT_FALSE(scratch.path.empty());
    Geometry oneSectorClusters;
    // A cluster of one 512-byte sector holds 16 entries, so the 40 files with "." and ".." make 42
    // entries and the folder needs three clusters.
    oneSectorClusters.sectorsPerCluster = 1;
    oneSectorClusters.totalSectors = 64;
    Geometry bigSectors;
    bigSectors.bytesPerSector = 1024;
    // 32 entries of 32 bytes fill exactly one sector of 1024 bytes.
    bigSectors.rootEntries = 32;
    bigSectors.totalSectors = 40;
    Geometry oneFat;
    oneFat.fatCount = 1;
    std::vector<Node> many;
    for (int i = 0; i < 40; ++i) {
        // The name is in its stored form, 8 characters and 3 without a dot. Each file differs in
        // size and stamp, so entries out of order show: for i = 39 it is F139.TXT, 39 bytes,
        // 2019-04-12 15:39.
        many.push_back({.name = std::to_string(100 + i).insert(0, 1, 'F') + "    TXT",
                        .size = static_cast<std::uint32_t>(i),
                        .date = Date(1980 + i, 1 + i % 12, 1 + i % 28),
                        .time = Time(i % 24, i, 0)});
    }
    const struct {
        const char* name;
        Geometry geometry;
        const char* label;
        std::vector<Node> tree;
    } disks[] = {
        {"small-tree", Geometry{}, "MY DISK", SmallTree()},
        {"folder-of-three-clusters",
         oneSectorClusters,
         "",
         {{.name = "MANY", .folder = true, .children = many}}},
        {"1024-byte-sectors", bigSectors, "BIG", SmallTree()},
        {"one-fat", oneFat, "", SmallTree()},
    };
    for (const auto& made : disks) {
        SCOPED_TRACE(made.name);
        // BuildDisk takes the tree by a reference it can write through, while the table is const,
        // so it gets a copy.
        std::vector<Node> tree = made.tree;
        const Disk disk = BuildDisk(made.geometry, made.label, tree);
        const std::filesystem::path st = scratch.path / (std::string(made.name) + ".st");
        // The stream is a temporary: it closes at the end of this statement, so the whole image is
        // on disk before mtools and the reader open it.
        std::ofstream(st, std::ios::binary)
            .write(reinterpret_cast<const char*>(disk.image.data()),
                   static_cast<std::streamsize>(disk.image.size()));
        CompareWithMtools(st);
    }
}

TEST(Fat12Corpus, EveryConvertedDiskListsAsMtoolsListsIt) {
    const std::filesystem::path corpus = std::filesystem::path(VARNOLT_CORPUS_DIR) / "msa";
    if (!std::filesystem::is_directory(corpus)) {
        GTEST_SKIP() << "no corpus at " << corpus << " (configure with -DVARNOLT_CORPUS_DIR=FOLDER)";
    }
    if (!HaveMtools()) {
        GTEST_SKIP() << "mtools is not installed (mdir)";
    }
    const Scratch scratch;
    ASSERT_FALSE(scratch.path.empty());
    std::size_t images = 0;
    for (const auto& file : std::filesystem::directory_iterator(corpus)) {
        SCOPED_TRACE(file.path().filename().string());
        const std::filesystem::path st = Convert(file.path(), scratch);
        CompareWithMtools(st);
        CompareFilesWithMcopy(st, scratch, true);
        // Counted so that an empty or partly filled corpus folder fails rather than passing with
        // nothing compared.
        ++images;
    }
    EXPECT_EQ(images, 9U);
}

TEST(Fat12Corpus, TheExampleListsHelloTxt) {
    const Scratch scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::filesystem::path st =
        Convert(std::filesystem::path(VARNOLT_SOURCE_DIR) / "examples/hello.msa", scratch);
    // Only this comparison needs mtools; the conversion and the checks below run without it.
    if (HaveMtools()) {
        CompareWithMtools(st);
    }
    const Bytes image = ReadFile(st);
    const Reading reading = Read(image);
    ASSERT_EQ(reading.listing.entries.size(), 1U);
    EXPECT_EQ(reading.listing.entries[0].name, "HELLO.TXT");
    EXPECT_EQ(reading.listing.entries[0].size, 54U);
    EXPECT_EQ(reading.listing.label, "VARNOLT");
    // The comma after 54 is part of the search, so a size such as 540 would not match.
    EXPECT_NE(Json(image).find(R"({"path":"HELLO.TXT","size":54,)"), std::string::npos);
}

#else

// mtools, a shell and popen are the POSIX builds' to run.
TEST(Fat12Mtools, BuiltDisksListAsMtoolsListsThem) {
    // The same test names exist on both sides of the #if, so a Windows run reports them as skipped
    // instead of leaving them out.
    GTEST_SKIP() << "the comparison with mtools runs on POSIX systems";
}
TEST(Fat12Corpus, EveryConvertedDiskListsAsMtoolsListsIt) {
    GTEST_SKIP() << "the comparison with mtools runs on POSIX systems";
}
TEST(Fat12Corpus, TheExampleListsHelloTxt) {
    GTEST_SKIP() << "the conversion by the program through a shell runs on POSIX systems";
}

#endif

}  // namespace
}  // namespace varnolt::fat12
