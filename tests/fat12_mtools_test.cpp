// The FAT12 reader against mtools: the corpus and examples/hello.msa
// converted by the program, the tests' own disks and disks that mkfs.fat and
// mtools write as PCs do (long names, names in lower case, files in
// pieces), listed by both, and each file's bytes as mcopy copies them.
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

// What a command writes on its standard output (its standard error too),
// and its status.
struct Output {
    int status = -1;
    std::string text;
};

Output Run(const std::string& command) {
    Output output;
    FILE* const pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.text.append(buffer, got);
    }
    const int status = pclose(pipe);
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

bool HaveMtools() {
    return Run("command -v mdir").status == 0;
}

// A listing as mtools and the reader both give it: the label and, for each
// folder ("" for the root), its entries in order as "NAME SIZE DATE H:MM"
// ("NAME <DIR> DATE H:MM" for a folder), with " LONG NAME" after it where
// there is one.
struct Contents {
    bool hasLabel = false;
    std::string label;
    std::map<std::string, std::vector<std::string>> folders;
};

std::string Line(const std::string& name, const std::string& size, const std::string& date, int hour,
                 int minute) {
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
            const std::size_t is = line.find(" is ");
            contents.hasLabel = is != std::string::npos && line.find("has no label") == std::string::npos;
            if (contents.hasLabel) {
                contents.label = RightTrimmed(line.substr(is + 4));
            }
        } else if (line.starts_with("Total files listed:")) {
            inFolder = false;
        } else if (line.starts_with("Directory for ::/")) {
            folder = line.substr(17);
            contents.folders[folder];
            inFolder = true;
        } else if (inFolder && line.size() > 12 && line[0] != ' ' && line[0] != '.') {
            const std::string base = RightTrimmed(line.substr(0, 8));
            const std::string extension = RightTrimmed(line.substr(9, 3));
            std::istringstream rest(line.substr(12));
            std::string size;
            std::string date;
            std::string clock;
            rest >> size >> date >> clock;
            const std::size_t colon = clock.find(':');
            const int hour = std::atoi(clock.substr(0, colon).c_str());
            const int minute = std::atoi(clock.substr(colon + 1).c_str());
            std::string longName;
            std::getline(rest, longName);
            longName = RightTrimmed(longName);
            longName.erase(0, longName.find_first_not_of(' ') == std::string::npos
                                  ? longName.size()
                                  : longName.find_first_not_of(' '));
            contents.folders[folder].push_back(
                Line(base + (extension.empty() ? "" : "." + extension), size, date, hour, minute) +
                (longName.empty() ? "" : " " + longName));
        }
    }
    return contents;
}

Contents FromReader(const Listing& listing) {
    Contents contents{.hasLabel = listing.hasLabel, .label = listing.label, .folders = {{"", {}}}};
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        const Entry& entry = listing.entries[i];
        const Stamp s = DecodeStamp(entry.date, entry.time);
        char date[16];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", s.year, s.month, s.day);
        const std::string parent = entry.parent == Root ? "" : Path(listing, entry.parent);
        contents.folders[parent].push_back(Line(entry.longName.empty() ? ShownName(entry) : entry.name,
                                                entry.IsFolder() ? "<DIR>" : std::to_string(entry.size), date,
                                                s.hour, s.minute) +
                                           (entry.longName.empty() ? "" : " " + entry.longName));
        if (entry.IsFolder()) {
            contents.folders[Path(listing, i)];
        }
    }
    return contents;
}

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Scratch {
    Scratch() {
        std::string name = (std::filesystem::temp_directory_path() / "fat12_test.XXXXXX").string();
        if (mkdtemp(name.data()) != nullptr) {
            path = name;
        }
    }
    ~Scratch() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::filesystem::path path;
};

// Converts `msa` with the program into the scratch folder and compares the
// reader's listing with mtools's; the converted disk, for more checks.
// Compares the reader's listing of the disk image `st` with mtools's.
void CompareWithMtools(const std::filesystem::path& st) {
    const Bytes image = ReadFile(st);
    const Reading reading = Read(image);
    const std::string mtools = "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mdir -a -i " + Quoted(st.string()) + " ::";
    Output listed = Run("LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mdir -/ -a -i " + Quoted(st.string()) + " ::");
    if (listed.status != 0) {
        // mdir -/ finds nothing to list in a root with no entry at all.
        listed = Run(mtools);
        if (listed.status == 0) {
            EXPECT_NE(listed.text.find("No files"), std::string::npos) << listed.text;
        }
    }
    if (listed.status != 0) {
        EXPECT_NE(reading.boot.refusal, Refusal::None) << "mtools refuses it: " << listed.text;
        return;
    }
    EXPECT_EQ(reading.boot.refusal, Refusal::None) << RefusalText(reading.boot);
    const Contents expected = FromMdir(listed.text);
    const Contents got = FromReader(reading.listing);
    EXPECT_EQ(got.hasLabel, expected.hasLabel);
    EXPECT_EQ(got.label, expected.label);
    EXPECT_EQ(got.folders, expected.folders) << listed.text;
    EXPECT_TRUE(reading.listing.warnings.empty()) << testing::PrintToString(WarningTexts(reading.listing));
    EXPECT_TRUE(JsonCheck::Valid(Json(image)));
}

// The bytes of the file `entry` as its extents give them.
Bytes FileBytes(const Bytes& image, const Listing& listing, const Entry& entry) {
    Bytes bytes;
    for (std::size_t e = entry.firstExtent; e < entry.firstExtent + entry.extentCount; ++e) {
        const Extent& extent = listing.extents[e];
        bytes.insert(bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(extent.offset),
                     image.begin() + static_cast<std::ptrdiff_t>(extent.offset + extent.length));
    }
    return bytes;
}

// Compares each file's bytes in the disk image `st` with those mcopy copies
// of it (its whole tree, by the names mtools shows). Paths outside ASCII are
// passed over, since mtools writes them in its own code page: the number of
// files compared.
std::size_t CompareFilesWithMcopy(const std::filesystem::path& st, const Scratch& scratch, const bool ascii) {
    const Bytes image = ReadFile(st);
    const Reading reading = Read(image);
    const std::filesystem::path out = scratch.path / (st.stem().string() + ".files");
    std::filesystem::create_directories(out);
    const Output copied = Run("LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mcopy -s -n -m -i " + Quoted(st.string()) +
                              " '::*' " + Quoted(out.string()));
    if (reading.listing.entries.empty()) {
        return 0;
    }
    EXPECT_EQ(copied.status, 0) << copied.text;
    std::size_t compared = 0;
    for (std::size_t i = 0; i < reading.listing.entries.size(); ++i) {
        const Entry& entry = reading.listing.entries[i];
        const std::string path = Path(reading.listing, i);
        if (entry.IsFolder() ||
            (ascii && std::any_of(path.begin(), path.end(), [](const char c) { return (c & 0x80) != 0; }))) {
            continue;
        }
        SCOPED_TRACE(path);
        const std::filesystem::path host = out / std::filesystem::u8path(path);
        if (!std::filesystem::is_regular_file(host)) {
            ADD_FAILURE() << "mcopy wrote no " << host << ": " << copied.text;
            continue;
        }
        EXPECT_EQ(entry.readable, entry.size);
        EXPECT_TRUE(FileBytes(image, reading.listing, entry) == ReadFile(host));
        ++compared;
    }
    return compared;
}

// Converts `msa` with the program into the scratch folder: the ST image's
// name there.
std::filesystem::path Convert(const std::filesystem::path& msa, const Scratch& scratch) {
    const std::filesystem::path st = scratch.path / (msa.stem().string() + ".st");
    const Output conversion =
        Run(Quoted(VARNOLT_EXE) + " " + Quoted(msa.string()) + " " + Quoted(st.string()));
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
    ASSERT_FALSE(scratch.path.empty());
    Geometry oneSectorClusters;
    oneSectorClusters.sectorsPerCluster = 1;
    oneSectorClusters.totalSectors = 64;
    Geometry bigSectors;
    bigSectors.bytesPerSector = 1024;
    bigSectors.rootEntries = 32;
    bigSectors.totalSectors = 40;
    Geometry oneFat;
    oneFat.fatCount = 1;
    std::vector<Node> many;
    for (int i = 0; i < 40; ++i) {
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
        std::vector<Node> tree = made.tree;
        const Disk disk = BuildDisk(made.geometry, made.label, tree);
        const std::filesystem::path st = scratch.path / (std::string(made.name) + ".st");
        std::ofstream(st, std::ios::binary)
            .write(reinterpret_cast<const char*>(disk.image.data()),
                   static_cast<std::streamsize>(disk.image.size()));
        CompareWithMtools(st);
    }
}

// A disk as a PC writes it: long names (of one and of several parts, beyond
// ASCII), names in lower case, folders with long names, an
// empty file, and a file in pieces around another deleted before it grew.
TEST(Fat12Mtools, PcDisksListAndCopyAsMtoolsDoes) {
    if (!HaveMtools() || fat12::Run("command -v mkfs.fat").status != 0) {
        GTEST_SKIP() << "mtools or mkfs.fat is not installed";
    }
    const Scratch scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::filesystem::path st = scratch.path / "pc.st";
    const std::filesystem::path host = scratch.path / "host";
    std::filesystem::create_directories(host);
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
    const std::string mtools = "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 ";
    const std::string in = " -i " + image + " ";
    const Output made = fat12::Run(
        "mkfs.fat -C -n 'PC DISK' " + image + " 720 && cd " + Quoted(host.string()) + " && " + mtools +
        "mcopy -m" + in + "readme.txt 'Read Me First.txt' small :: && " + mtools + "mmd" + in +
        "'::Some Folder' && " + mtools + "mcopy -m" + in +
        "'A long name of more than twenty-six characters.doc' " +
        "'Notes on the \xE6\x97\xA5\xE6\x9C\xAC trip, caf\xC3\xA9.txt' empty '::Some Folder/' && " + mtools +
        "mdel" + in + "::small && " + mtools + "mcopy -m" + in + "grown.bin '::Some Folder/'");
    ASSERT_EQ(made.status, 0) << made.text;
    CompareWithMtools(st);
    EXPECT_EQ(CompareFilesWithMcopy(st, scratch, false), 6U);
    const Reading reading = Read(ReadFile(st));
    std::vector<std::string> paths;
    std::size_t pieces = 0;
    for (std::size_t i = 0; i < reading.listing.entries.size(); ++i) {
        paths.push_back(Path(reading.listing, i));
        pieces = std::max(pieces, reading.listing.entries[i].extentCount);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "readme.txt", "Read Me First.txt", "Some Folder",
                         "Some Folder/A long name of more than twenty-six characters.doc",
                         "Some Folder/Notes on the \xE6\x97\xA5\xE6\x9C\xAC trip, caf\xC3\xA9.txt",
                         "Some Folder/empty", "Some Folder/grown.bin"}));
    EXPECT_EQ(pieces, 2U) << "grown.bin fills the hole small left, then goes on after the last file";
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
        ++images;
    }
    EXPECT_EQ(images, 9U);
}

TEST(Fat12Corpus, TheExampleListsHelloTxt) {
    const Scratch scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::filesystem::path st =
        Convert(std::filesystem::path(VARNOLT_SOURCE_DIR) / "examples/hello.msa", scratch);
    if (HaveMtools()) {
        CompareWithMtools(st);
    }
    const Bytes image = ReadFile(st);
    const Reading reading = Read(image);
    ASSERT_EQ(reading.listing.entries.size(), 1U);
    EXPECT_EQ(reading.listing.entries[0].name, "HELLO.TXT");
    EXPECT_EQ(reading.listing.entries[0].size, 54U);
    EXPECT_EQ(reading.listing.label, "VARNOLT");
    EXPECT_NE(Json(image).find(R"({"path":"HELLO.TXT","size":54,)"), std::string::npos);
}

#else

// mtools, a shell and popen are the POSIX builds' to run.
TEST(Fat12Mtools, BuiltDisksListAsMtoolsListsThem) {
    GTEST_SKIP() << "the comparison with mtools runs on POSIX systems";
}
TEST(Fat12Mtools, PcDisksListAndCopyAsMtoolsDoes) {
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
