// The FAT12 reader against mtools: the corpus and examples/hello.msa
// converted by the program, and the tests' own disks, listed by both.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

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
// ("NAME <DIR> DATE H:MM" for a folder).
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
            contents.folders[folder].push_back(
                Line(base + (extension.empty() ? "" : "." + extension), size, date, hour, minute));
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
        contents.folders[parent].push_back(Line(
            entry.name, entry.IsFolder() ? "<DIR>" : std::to_string(entry.size), date, s.hour, s.minute));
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
    const std::string mtools = "MTOOLS_SKIP_CHECK=1 mdir -a -i " + Quoted(st.string()) + " ::";
    Output listed = Run("MTOOLS_SKIP_CHECK=1 mdir -/ -a -i " + Quoted(st.string()) + " ::");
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
        CompareWithMtools(Convert(file.path(), scratch));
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
TEST(Fat12Corpus, EveryConvertedDiskListsAsMtoolsListsIt) {
    GTEST_SKIP() << "the comparison with mtools runs on POSIX systems";
}
TEST(Fat12Corpus, TheExampleListsHelloTxt) {
    GTEST_SKIP() << "the conversion by the program through a shell runs on POSIX systems";
}

#endif

}  // namespace
}  // namespace varnolt::fat12
