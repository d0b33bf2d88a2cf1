// Real clients on the output: a FAT12 floppy made by dosfstools and filled
// by mtools, packed into MSA by the tests' encoder and converted by varnolt,
// must come out as a disk that fsck.fat finds clean and from which mtools
// copies every file back byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "msa_builder.h"
#include "run_program.h"

namespace varnolt::test {
namespace {

// The program's name as a shell finds it, or its full name in the system
// directories (where mkfs.fat and fsck.fat live, off most users' PATH);
// empty when it is not installed.
std::string FindTool(const std::string& name) {
    if (HaveProgram(name)) {
        return name;
    }
    for (const std::string directory : {"/usr/sbin", "/sbin"}) {
        const std::string path = directory + "/" + name;
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return "";
}

struct ShellResult {
    int status = -1;
    std::string output;  // standard output and standard error
};

ShellResult RunShell(const std::string& command) {
    ShellResult result;
    FILE* const pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char chunk[512];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        result.output.append(chunk, got);
    }
    const int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

// mtools checks the geometry of a disk against its own table of drives;
// these images are not drives.
const std::string Mtools = "MTOOLS_SKIP_CHECK=1 ";

struct DiskFile {
    std::string name;  // on the disk, 8.3, in the root or in SUBDIR
    Bytes bytes;
};

// What goes on each disk: text, random bytes spread over many tracks (they
// do not pack, so those tracks are stored raw even in a packed image), long
// runs that pack well, an empty file, and a file in a subdirectory.
std::vector<DiskFile> MakeFiles() {
    std::mt19937 random(720);
    Bytes noise(61'000);
    for (std::uint8_t& byte : noise) {
        byte = static_cast<std::uint8_t>(random());
    }
    Bytes runs;
    for (int block = 0; block < 40; ++block) {
        runs.insert(runs.end(), 700 + static_cast<std::size_t>(block), static_cast<std::uint8_t>(block * 37));
        runs.insert(runs.end(), 3, 0xE5);
    }
    const std::string text = "Hello from an Atari ST floppy, converted by varnolt.\r\n";
    return {
        {"HELLO.TXT", Bytes(text.begin(), text.end())},
        {"NOISE.BIN", noise},
        {"RUNS.DAT", runs},
        {"EMPTY", {}},
        {"SUBDIR/NESTED.TXT", Bytes(5000, 'x')},
    };
}

struct Geometry {
    int tracks;
    int sides;
    int sectors;
};

// Makes a formatted disk of that geometry holding `files`, as an ST image.
Bytes MakeDisk(const ScratchDir& dir, const std::string& mkfs, const Geometry& geometry,
               const std::vector<DiskFile>& files) {
    const std::string disk = dir.Path("original.st");
    const int kilobytes = geometry.tracks * geometry.sides * geometry.sectors / 2;
    const ShellResult made =
        RunShell(mkfs + " -C --invariant -F 12 -g " + std::to_string(geometry.sides) + "/" +
                 std::to_string(geometry.sectors) + " -M 0xF9 -r 112 -s 2 -n VARNOLT '" + disk + "' " +
                 std::to_string(kilobytes));
    EXPECT_EQ(made.status, 0) << made.output;
    const ShellResult subdir = RunShell(Mtools + "mmd -i '" + disk + "' ::SUBDIR");
    EXPECT_EQ(subdir.status, 0) << subdir.output;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string local = dir.Path("in" + std::to_string(i));
        WriteFile(local, files[i].bytes);
        const ShellResult copied =
            RunShell(Mtools + "mcopy -i '" + disk + "' '" + local + "' '::" + files[i].name + "'");
        EXPECT_EQ(copied.status, 0) << files[i].name << ": " << copied.output;
    }
    return ReadFile(disk);
}

// Every usual geometry and the 11-sector format, each packed and unpacked.
TEST(FileSystem, ConvertedFloppiesAreCleanAndGiveEveryFileBack) {
    const std::string mkfs = FindTool("mkfs.fat");
    const std::string fsck = FindTool("fsck.fat");
    if (mkfs.empty() || fsck.empty() || !HaveProgram("mcopy") || !HaveProgram("mmd")) {
        GTEST_SKIP() << "needs dosfstools (mkfs.fat, fsck.fat) and mtools (mcopy, mmd): "
                        "apt-get install dosfstools mtools";
    }
    const Geometry geometries[] = {
        {80, 2, 9},   // 720 KB, the usual double-sided disk
        {80, 2, 10},  // 800 KB
        {80, 2, 11},  // 880 KB, the 11-sector format
        {80, 1, 9},   // 360 KB single-sided
    };
    const std::vector<DiskFile> files = MakeFiles();
    for (const Geometry& geometry : geometries) {
        ScratchDir dir;
        const Bytes st = MakeDisk(dir, mkfs, geometry, files);
        ASSERT_EQ(st.size(), std::size_t(geometry.tracks * geometry.sides * geometry.sectors) * 512);
        for (const bool pack : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << geometry.tracks << " tracks, " << geometry.sides << " sides, " << geometry.sectors
                         << " sectors, " << (pack ? "packed" : "unpacked"));
            WriteFile(dir.Path("disk.msa"), MakeImage(st, static_cast<std::uint16_t>(geometry.sectors),
                                                      static_cast<std::uint16_t>(geometry.sides), pack));
            const RunResult run = RunVarnolt({"disk.msa", "disk.st"}, {.directory = dir.path});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            const std::string letters = run.out.substr(run.out.find('\n') + 1);
            EXPECT_EQ(letters.size(), std::size_t(geometry.tracks * geometry.sides));
            // A packed image stores the tracks of random bytes raw and the rest packed.
            EXPECT_EQ(letters.find('c') != std::string::npos, pack) << letters;
            EXPECT_NE(letters.find('u'), std::string::npos) << letters;
            EXPECT_TRUE(ReadFile(dir.Path("disk.st")) == st);

            const ShellResult checked = RunShell(fsck + " -n '" + dir.Path("disk.st") + "'");
            EXPECT_EQ(checked.status, 0) << checked.output;
            for (const DiskFile& file : files) {
                const std::string back = dir.Path("back");
                unlink(back.c_str());
                const ShellResult copied = RunShell(Mtools + "mcopy -i '" + dir.Path("disk.st") +
                                                    "' '::" + file.name + "' '" + back + "'");
                EXPECT_EQ(copied.status, 0) << file.name << ": " << copied.output;
                EXPECT_TRUE(ReadFile(back) == file.bytes) << file.name << " did not come back byte for byte";
            }
        }
    }
}

}  // namespace
}  // namespace varnolt::test
