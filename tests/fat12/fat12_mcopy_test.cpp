// The FAT12 reader against mtools on disks that mkfs.fat and mtools write as
// PCs do (long names, names in lower case, files in pieces): listed as mdir
// lists them, each file's bytes as mcopy copies it, damaged or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fat12/fat12.h"
#include "fat12_mtools_kit.h"
#include "fat12_test_kit.h"

namespace varnolt::fat12 {
namespace {

#ifndef _WIN32

using namespace mtools_kit;

// A disk as a PC writes it: long names (of one and of several parts, beyond
// ASCII), names in lower case, folders with long names, an
// empty file, and a file in pieces around another deleted before it grew.
TEST(Fat12Mtools, PcDisksListAndCopyAsMtoolsDoes) {
    // HaveMtools looks for mdir alone, so mkfs.fat is checked apart. Without either the test is
    // skipped, not failed.
    if (!HaveMtools() || Shell("command -v mkfs.fat").status != 0) {
        GTEST_SKIP() << "mtools or mkfs.fat is not installed";
    }
    const Scratch scratch;
    // The path stays empty if the scratch folder could not be made; going on would put the files
    // below in the current folder.
    ASSERT_FALSE(scratch.path.empty());
    const std::filesystem::path st = scratch.path / "pc.st";
    const std::filesystem::path host = scratch.path / "host";
    std::filesystem::create_directories(host);
    // The size is part of each byte's value, so files of different sizes start differently here:
    // 300 gives 44, 51, 58 and 20000 gives 32, 39, 46. A file copied in place of another is thus
    // noticed.
    const auto write = [&](const std::string& name, const std::size_t size) {
        std::ofstream file(host / std::filesystem::u8path(name), std::ios::binary);
        for (std::size_t i = 0; i < size; ++i) {
            file.put(static_cast<char>(i * 7 + size));
        }
    };
    write("readme.txt", 300);
    write("Read Me First.txt", 1500);
    write("A long name of more than twenty-six characters.doc", 4000);
    write("Notes on the \xE6\x97\xA5\xE6\x9C\xAC trip, caf\xC3\xA9.txt", 10);
    write("empty", 0);
    write("small", 100);
    write("grown.bin", 20000);
    const std::string image = Quoted(st.string());
    // Put before each mtools command, since a variable set this way holds for one command only.
    // The UTF-8 locale is for the names beyond ASCII.
    const std::string mtools = "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 ";
    const std::string in = " -i " + image + " ";
    // The order matters: small is copied before the folder and its files, and deleted just before
    // grown.bin is copied, so that a hole lies in front of them. The && chain stops at the first
    // command that fails, whose status the check below sees.
    const Output made =
        Shell("mkfs.fat -C -n 'PC DISK' " + image + " 720 && cd " + Quoted(host.string()) + " && " + mtools +
              "mcopy -m" + in + "readme.txt 'Read Me First.txt' small :: && " + mtools + "mmd" + in +
              "'::Some Folder' && " + mtools + "mcopy -m" + in +
              "'A long name of more than twenty-six characters.doc' " +
              "'Notes on the \xE6\x97\xA5\xE6\x9C\xAC trip, caf\xC3\xA9.txt' empty '::Some Folder/' && " +
              mtools + "mdel" + in + "::small && " + mtools + "mcopy -m" + in + "grown.bin '::Some Folder/'");
    ASSERT_EQ(made.status, 0) << made.text;
    CompareWithMtools(st);
    // Six files, the empty one included; the folder is not counted. With false, paths beyond ASCII
    // are compared too.
    EXPECT_EQ(CompareFilesWithMcopy(st, scratch, false), 6U);
    const Reading reading = Read(ReadFile(st));
    std::vector<std::string> paths;
    std::size_t pieces = 0;
    for (std::size_t i = 0; i < reading.listing.entries.size(); ++i) {
        paths.push_back(Path(reading.listing, i));
        // Keeps the largest count of extents of any entry, so the 2 expected below also means that
        // no file lies in more pieces.
        pieces = std::max(pieces, reading.listing.entries[i].extentCount);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "readme.txt", "Read Me First.txt", "Some Folder",
                         "Some Folder/A long name of more than twenty-six characters.doc",
                         "Some Folder/Notes on the \xE6\x97\xA5\xE6\x9C\xAC trip, caf\xC3\xA9.txt",
                         "Some Folder/empty", "Some Folder/grown.bin"}));
    EXPECT_EQ(pieces, 2U) << "grown.bin fills the hole small left, then goes on after the last file";
}

// A file's chain damaged on a disk mtools wrote: where mcopy still copies
// the file, its bytes are those the reader gives, with a warning.
TEST(Fat12Mtools, DamagedFilesCopyAsMcopyCopiesThem) {
    if (!HaveMtools() || Shell("command -v mkfs.fat").status != 0) {
        GTEST_SKIP() << "mtools or mkfs.fat is not installed";
    }
    const Scratch scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::filesystem::path host = scratch.path / "BIG.BIN";
    {
        // The block closes the file, and so writes out its last bytes, before mcopy reads it.
        std::ofstream file(host, std::ios::binary);
        for (int i = 0; i < 5000; ++i) {
            file.put(static_cast<char>(i * 13 + 7));
        }
    }
    const std::filesystem::path sound = scratch.path / "sound.st";
    const Output made =
        Shell("mkfs.fat -C " + Quoted(sound.string()) + " 720 && MTOOLS_SKIP_CHECK=1 mcopy -i " +
              Quoted(sound.string()) + " " + Quoted(host.string()) + " ::");
    ASSERT_EQ(made.status, 0) << made.text;
    const Bytes image = ReadFile(sound);
    const Reading reading = Read(image);
    // Entry 0 is used from here on, so the test must stop if the file is not listed alone.
    ASSERT_EQ(reading.listing.entries.size(), 1U);
    const Volume& volume = reading.listing.volume;
    const std::uint32_t first = reading.listing.entries[0].firstCluster;
    // The FAT entry of the file's second cluster, in both FATs.
    const auto damaged = [&](const std::uint32_t next) {
        // Works on a copy, so each damage starts from the sound disk.
        Bytes copy = image;
        // Changing each FAT alike keeps them equal, whichever one a program reads.
        for (std::size_t fat = 0; fat < volume.fatCount; ++fat) {
            const std::size_t at =
                volume.fatOffset + fat * volume.sectorsPerFat * volume.bytesPerSector + (first + 1) * 3 / 2;
            std::uint32_t pair = copy[at] | std::uint32_t{copy[at + 1]} << 8U;
            // Entry n takes 12 bits from byte n * 3 / 2. An odd n has the upper 12 bits of the
            // pair, an even n the lower 12, and the other 4 bits belong to a neighbour and are
            // kept. Were the first cluster 2, n would be 3, at byte 4: a pair 0x0040 (next cluster
            // 4) would become 0xFFF0 for 0xFFF, stored as F0 FF.
            pair = ((first + 1) & 1U) != 0 ? (pair & 0x000FU) | next << 4U : (pair & 0xF000U) | next;
            copy[at] = static_cast<std::uint8_t>(pair);
            copy[at + 1] = static_cast<std::uint8_t>(pair >> 8U);
        }
        return copy;
    };
    // 0xFFF ends a chain. 0xFE0 is 4064, more clusters than 720 KiB can hold even at one 512-byte
    // sector each.
    const struct {
        const char* name;
        std::uint32_t next;
    } damages[] = {{"a chain that ends early", 0xFFF}, {"a chain past the last cluster", 0xFE0}};
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        const Bytes bytes = damaged(damage.next);
        const std::filesystem::path st = scratch.path / "damaged.st";
        // The unnamed stream is closed at the end of this statement, so the image is complete when
        // mcopy opens it.
        std::ofstream(st, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const std::filesystem::path out = scratch.path / "copied.bin";
        // Otherwise the copy of the round before could be compared if mcopy wrote nothing this
        // time.
        std::filesystem::remove(out);
        // The status is not looked at, as the chain is damaged: the bytes written decide. With no
        // file written, ReadFile gives none and the last check fails.
        Shell("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + Quoted(st.string()) + " ::BIG.BIN " +
              Quoted(out.string()));
        const Reading got = Read(bytes);
        EXPECT_EQ(got.listing.warnings.size(), 1U);
        // The damaged link is the second cluster's, so the first two clusters can still be read.
        EXPECT_EQ(got.listing.entries[0].readable, 2 * volume.clusterBytes);
        // Compared with == inside EXPECT_TRUE, so that a failure does not print thousands of
        // bytes.
        EXPECT_TRUE(FileBytes(bytes, got.listing, got.listing.entries[0]) == ReadFile(out));
    }
}

#else

// The tests keep their names on Windows and show as skipped there, since the kit they use is left
// out.
TEST(Fat12Mtools, PcDisksListAndCopyAsMtoolsDoes) {
    GTEST_SKIP() << "the comparison with mtools runs on POSIX systems";
}
TEST(Fat12Mtools, DamagedFilesCopyAsMcopyCopiesThem) {
    GTEST_SKIP() << "the comparison with mtools runs on POSIX systems";
}

#endif

}  // namespace
}  // namespace varnolt::fat12
