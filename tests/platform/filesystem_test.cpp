// Real clients on the output: a FAT12 floppy made by dosfstools and filled
// by mtools, packed into MSA by the tests' encoder and converted by varnolt,
// must come out as a disk that fsck.fat finds clean and from which mtools
// copies every file back byte for byte. And a FAT file system as users'
// USB sticks and SD cards carry it, mounted through FUSE, as the output's
// place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fuse_mount.h"
#include "msa_builder.h"
#include "run_program.h"
#include "test_kit.h"

namespace varnolt::test {
namespace {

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

// On a FAT volume through FUSE, which gives files neither modes nor owners
// (fchmod and fchown fail with ENOSYS), as users' sticks carry it: the
// floppy is written as a new file, replaces an earlier one by rename, and
// gets a long name up to FAT's limit; a name beyond that limit is refused
// before the image is converted, and leaves nothing. After unmounting, fsck.fat finds the volume clean and
// mtools copies each image back byte for byte.
TEST(FileSystem, AFatVolumeThroughFuseGetsTheImage) {
#ifndef __linux__
    GTEST_SKIP() << "fusefat and fusermount are Linux's; the FAT volume through FUSE is not tested";
#endif
    const std::string mkfs = FindTool("mkfs.fat");
    const std::string fsck = FindTool("fsck.fat");
    if (mkfs.empty() || fsck.empty() || !HaveProgram("mcopy") || !HaveProgram("mmd")) {
        GTEST_SKIP() << "needs dosfstools (mkfs.fat, fsck.fat) and mtools (mcopy, mmd): "
                        "apt-get install dosfstools mtools";
    }
    if (!HaveProgram("fusefat") || !HaveProgram("fusermount")) {
        GTEST_SKIP() << "needs fusefat and fusermount to mount a FAT volume: apt-get install fusefat";
    }
    const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
        GTEST_SKIP() << "no usable /dev/fuse here; the FAT volume through FUSE is not tested";
    }
    close(fuse);
    ScratchDir dir;
    const std::vector<DiskFile> files = MakeFiles();
    const Bytes st = MakeDisk(dir, mkfs, {80, 2, 9}, files);
    const std::string volume = dir.Path("stick.img");
    const ShellResult made = RunShell(mkfs + " -C -F 16 '" + volume + "' 16384");
    ASSERT_EQ(made.status, 0) << made.output;
    FatMount stick(volume, dir.Path("stick"));
    if (!stick.mounted) {
        GTEST_SKIP()
            << "fusefat cannot mount here (no FUSE in this container?); the FAT volume is not tested";
    }
    WriteFile(dir.Path("stick/GAME.MSA"), MakeImage(st, 9, 2, true));
    const std::string longName = std::string(251, 'L') + ".ST";  // 254 characters, within FAT's 255
    const std::string tooLong = std::string(253, 'T') + ".ST";   // 256
    const struct {
        const char* name;
        std::string output;
        bool earlier;  // an earlier file by that name, to be replaced
        bool fails;
    } cases[] = {
        {"a new file", "GAME.ST", false, false},
        {"replacing it", "GAME.ST", true, false},
        {"a long name", longName, false, false},
        {"a name too long for FAT", tooLong, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.earlier) {
            // Made afresh: fusefat loses track of the clusters of a file
            // that is cut short and then renamed over (as cp and mv show).
            unlink(dir.Path("stick/" + c.output).c_str());
            WriteFile(dir.Path("stick/" + c.output), Previous);
        }
        const std::vector<std::string> before = NamesIn(stick.path);
        const RunResult run = RunVarnolt({"stick/GAME.MSA", "stick/" + c.output}, {.directory = dir.path});
        if (c.fails) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "varnolt: stick/" + c.output + ": File name too long\n");
            EXPECT_EQ(run.out, "80 tracks, 2 sides, 9 sectors per track: 737280 bytes.\n");
            EXPECT_EQ(NamesIn(stick.path), before);
            continue;
        }
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(ReadFile(dir.Path("stick/" + c.output)) == st);
    }
    // A name that FAT refuses (a newline in it) is blamed on the name with
    // the system's reason, as a shell blames it, and leaves nothing.
    const RunResult refused = RunVarnolt({"stick/GAME.MSA", "stick/A\nB.ST"}, {.directory = dir.path});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err.rfind("varnolt: stick/A\nB.ST: ", 0), 0U) << refused.err;
    EXPECT_EQ(refused.err.find("temporary"), std::string::npos) << refused.err;
    EXPECT_EQ(NamesIn(stick.path), (std::vector<std::string>{"GAME.MSA", "GAME.ST", longName}));
    stick.Unmount();
    ASSERT_FALSE(stick.mounted) << "the FAT volume could not be unmounted";

    const ShellResult checked = RunShell(fsck + " -n '" + volume + "'");
    EXPECT_EQ(checked.status, 0) << checked.output;
    for (const std::string& name : {std::string("GAME.ST"), longName}) {
        const std::string back = dir.Path("back.st");
        unlink(back.c_str());
        const ShellResult copied =
            RunShell(Mtools + "mcopy -i '" + volume + "' '::" + name + "' '" + back + "'");
        EXPECT_EQ(copied.status, 0) << name << ": " << copied.output;
        EXPECT_TRUE(ReadFile(back) == st) << name << " did not come back byte for byte";
    }
}

// A loop device for an image file, detached when the object goes.
struct LoopDevice {
    LoopDevice() = default;
    ~LoopDevice() {
        if (!device.empty()) {
            RunShell("losetup -d '" + device + "'");
        }
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    bool Attach(const std::string& image) {
        const ShellResult loop = RunShell("losetup -f --show '" + image + "'");
        if (loop.status == 0 && loop.output.rfind("/dev/", 0) == 0) {
            device = loop.output.substr(0, loop.output.find('\n'));
        }
        return !device.empty();
    }

    std::string device;
};

// A name `count` copies of the UTF-8 `character`, then `tail`.
std::string Repeated(const std::string& character, const int count, const std::string& tail = "") {
    std::string name;
    for (int i = 0; i < count; ++i) {
        name += character;
    }
    return name + tail;
}

// exFAT and NTFS as Linux users meet them, through exfat-fuse and ntfs-3g,
// count a name in UTF-16 units, not bytes: every name that cp makes there,
// up to 255 characters however many bytes they take, gets the image; a
// longer one is refused before the image is converted. A name the file
// system refuses (`a:b.st` on exFAT) is blamed on the name with the
// system's reason, as a shell blames it, and leaves nothing.
TEST(FileSystem, ExfatAndNtfsTakeNamesOf255Characters) {
#ifndef __linux__
    GTEST_SKIP() << "exfat-fuse, ntfs-3g and loop devices are Linux's; exFAT and NTFS are not tested";
#endif
    if (!HaveProgram("fusermount")) {
        GTEST_SKIP() << "needs fusermount: apt-get install fuse3";
    }
    const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
        GTEST_SKIP() << "no usable /dev/fuse here; exFAT and NTFS through FUSE are not tested";
    }
    close(fuse);
    const std::vector<std::string> names = {
        Repeated("\xE6\x97\xA5", 86, ".st"),  // 89 characters, 261 bytes
        Repeated("\xC3\xA9", 128),            // 128 characters, 256 bytes
        Repeated("L", 251, "\xC3\xA9.st"),    // 255 characters, 256 bytes
    };
    const std::string tooLong = Repeated("\xC3\xA9", 256);  // 256 characters
    for (const bool exfat : {true, false}) {
        SCOPED_TRACE(exfat ? "exFAT" : "NTFS");
        const std::string mkfs = FindTool(exfat ? "mkfs.exfat" : "mkntfs");
        const std::string mount = FindTool(exfat ? "mount.exfat-fuse" : "ntfs-3g");
        if (mkfs.empty() || mount.empty()) {
            GTEST_SKIP() << "needs " << (exfat ? "mkfs.exfat and mount.exfat-fuse" : "mkntfs and ntfs-3g")
                         << ": apt-get install exfatprogs exfat-fuse ntfs-3g";
        }
        ScratchDir dir;
        WriteFile(dir.Path("in.msa"), FloppyImage());
        const std::string volume = dir.Path("volume.img");
        WriteFile(volume, Bytes{});
        ASSERT_EQ(truncate(volume.c_str(), 16 << 20), 0);
        const ShellResult made = RunShell(mkfs + (exfat ? " " : " -F -Q ") + "'" + volume + "'");
        ASSERT_EQ(made.status, 0) << made.output;
        // exfat-fuse, as root, mounts a block device only: the image through a loop device.
        LoopDevice loop;
        if (exfat && !loop.Attach(volume)) {
            GTEST_SKIP() << "no loop device here; exFAT is not tested";
        }
        const std::string device = exfat ? loop.device : volume;
        std::vector<std::string> command = {mount};
        if (exfat) {
            command.emplace_back("-d");  // in the foreground
        } else {
            command.insert(command.end(), {"-o", "no_detach"});
        }
        command.push_back(device);
        {
            FuseMount mounted(command, dir.Path("volume"));
            if (!mounted.mounted) {
                GTEST_SKIP() << mount << " cannot mount here; " << (exfat ? "exFAT" : "NTFS")
                             << " is not tested";
            }
            for (const std::string& name : names) {
                const RunResult run = RunVarnolt({"in.msa", "volume/" + name}, {.directory = dir.path});
                EXPECT_EQ(run.status, 0) << name << ": " << run.err;
                EXPECT_TRUE(ReadFile(dir.Path("volume/" + name)) == FloppyTracks()) << name;
            }
            std::vector<std::string> before = NamesIn(mounted.path);
            const RunResult tooMuch = RunVarnolt({"in.msa", "volume/" + tooLong}, {.directory = dir.path});
            EXPECT_EQ(tooMuch.status, 1);
            EXPECT_EQ(tooMuch.out, "80 tracks, 2 sides, 9 sectors per track: 737280 bytes.\n");
            EXPECT_EQ(tooMuch.err, "varnolt: volume/" + tooLong + ": File name too long\n");
            EXPECT_EQ(NamesIn(mounted.path), before);
            if (exfat) {
                const RunResult refused = RunVarnolt({"in.msa", "volume/a:b.st"}, {.directory = dir.path});
                const ShellResult shell =
                    RunShell("cd '" + dir.path + "' && bash -c \"{ : >'volume/a:b.st'; } 2>&1\"");
                EXPECT_EQ(refused.status, 1);
                EXPECT_NE(shell.status, 0) << "the shell made volume/a:b.st";
                // The shell's words after its own name: "volume/a:b.st: REASON".
                const std::size_t at = shell.output.find("volume/a:b.st: ");
                ASSERT_NE(at, std::string::npos) << shell.output;
                const std::string said = shell.output.substr(at);
                EXPECT_EQ(refused.err, "varnolt: " + said);
                EXPECT_EQ(NamesIn(mounted.path), before);
            }
        }
    }
}

}  // namespace
}  // namespace varnolt::test
