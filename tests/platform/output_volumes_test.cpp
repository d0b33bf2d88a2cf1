// The output on volumes that fail as users' volumes do: an inherited file
// beside another writer, a temporary folder that is missing or on FAT, a
// file that may only be appended to, a file system that tells a write
// error at close, names that NTFS refuses. POSIX's; each test runs the
// built varnolt on real file systems (FUSE ones mounted by the tests).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuse_mount.h"
#include "msa_builder.h"
#include "run_program.h"
#include "test_kit.h"

namespace varnolt::test {
namespace {

// A shell command in `dir` with the built program as $V; what it writes to
// standard error, unless it sends it elsewhere, is the output.
ShellResult InDir(const ScratchDir& dir, const std::string& command) {
    return RunShell("cd '" + dir.path + "' && V='" VARNOLT_EXE "' && { " + command + "; }");
}

// An image beyond what is held in memory (10,240,000 bytes: 200 tracks of
// 50 sectors on two sides), written to `path`; its ST image.
Bytes WriteBigImage(const std::string& path) {
    Bytes image = MakeHeader(50, 1, 0, 199);
    Bytes st;
    for (int record = 0; record < 400; ++record) {
        const auto value = static_cast<std::uint8_t>(record);
        AppendRecord(image, Bytes{0xE5, value, 0x64, 0x00});  // 25,600 bytes of `value`
        st.insert(st.end(), 25600, value);
    }
    WriteFile(path, image);
    return st;
}

// Whether `whole` holds `part` in one piece.
bool HoldsInOnePiece(const Bytes& whole, const Bytes& part) {
    return std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}

// Another writer appending lines to the log all the while: the image goes
// in with one write, so that none of its lines lands inside it.
TEST(OutputVolumes, AnotherAppenderNeverLandsInsideAnInheritedImage) {
    ScratchDir dir;
    const Bytes st = WriteBigImage(dir.Path("big.msa"));
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        WriteFile(dir.Path("log"), Bytes{});
        const ShellResult appended =
            InDir(dir,
                  "rm -f done; ( while [ ! -e done ]; do echo OTHER >> log; done ) & "
                  "while [ ! -s log ]; do :; done; "
                  "$V big.msa /dev/stdout >> log 2>/dev/null; s=$?; "
                  "touch done; wait; exit $s");
        EXPECT_EQ(appended.status, 0) << appended.output;
        EXPECT_TRUE(HoldsInOnePiece(ReadFile(dir.Path("log")), st));
    }
}

// The temporary folder of a held image beyond memory: a missing one is no
// failure where the system has memory files (Linux), and is named in the
// message where a named file is needed (the portable build).
TEST(OutputVolumes, AMissingTemporaryFolderIsNamedOrNotNeeded) {
    ScratchDir dir;
    const Bytes st = WriteBigImage(dir.Path("big.msa"));
    WriteFile(dir.Path("log"), Previous);
    const ShellResult run = InDir(dir,
                                  "TMPDIR=\"$PWD/gone\" $V big.msa /dev/stdout >> log 2>err; s=$?; "
                                  "tail -n 1 err; exit $s");
#if defined(__linux__) && !defined(VARNOLT_PORTABLE)
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(ReadFile(dir.Path("log")) == Concat(Previous, st));
#else
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "varnolt: " + dir.Path("gone") +
                              "/: cannot hold the image in this temporary folder (TMPDIR): "
                              "No such file or directory\n");
    EXPECT_TRUE(ReadFile(dir.Path("log")) == Previous);
#endif
}

// A temporary folder on FAT through FUSE (no O_TMPFILE there): runs that
// hold an image beyond memory leave nothing in it.
TEST(OutputVolumes, AHeldImageLeavesNothingInATemporaryFolderOnFat) {
#ifdef VARNOLT_PORTABLE
    GTEST_SKIP() << "the portable build holds the image in a named file, which FUSE keeps under a "
                    "hidden name until it is closed";
#endif
    if (const std::string why = NoFuse(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string mkfs = FindTool("mkfs.fat");
    if (mkfs.empty() || !HaveProgram("fusefat")) {
        GTEST_SKIP() << "needs mkfs.fat and fusefat: apt-get install dosfstools fusefat";
    }
    ScratchDir dir;
    const Bytes st = WriteBigImage(dir.Path("big.msa"));
    const std::string volume = dir.Path("tmp.img");
    const ShellResult made = RunShell(mkfs + " -C -F 16 '" + volume + "' 16384");
    ASSERT_EQ(made.status, 0) << made.output;
    {
        FatMount tmp(volume, dir.Path("tmp"));
        if (!tmp.mounted) {
            GTEST_SKIP() << "fusefat cannot mount here";
        }
        for (int run = 0; run < 3; ++run) {
            WriteFile(dir.Path("log"), Bytes{});
            const ShellResult held = InDir(dir, "TMPDIR=\"$PWD/tmp\" $V big.msa /dev/stdout >> log");
            EXPECT_EQ(held.status, 0) << held.output;
            EXPECT_TRUE(ReadFile(dir.Path("log")) == st);
        }
        EXPECT_EQ(NamesIn(tmp.path), std::vector<std::string>{});
    }
}

// A file that may only be appended to (chattr +a), where the write would
// fail: past the file size limit, or beyond a small volume's room. The
// undo could not take the image out again, so nothing is written: the
// failure is known before writing.
TEST(OutputVolumes, AFailureKnownBeforeWritingLeavesAnAppendOnlyFileAsItWas) {
    if (geteuid() != 0 || !HaveProgram("chattr")) {
        GTEST_SKIP() << "needs root and chattr, to make a file append-only";
    }
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), FloppyImage());
    ASSERT_EQ(mkdir(dir.Path("small").c_str(), 0755), 0);
    const bool smallVolume = mount("tmpfs", dir.Path("small").c_str(), "tmpfs", 0, "size=512k") == 0;
    struct Case {
        const char* what;
        std::string log;
        std::string limit;
        std::string reason;
    };
    std::vector<Case> cases = {{"file size limit", "ao.log", "ulimit -f 300; ", "File too large"}};
    if (smallVolume) {
        cases.push_back({"small volume", "small/ao.log", "", "No space left on device"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir.Path(c.log), Previous);
        if (RunShell("chattr +a '" + dir.Path(c.log) + "'").status != 0) {
            ADD_FAILURE() << "chattr +a failed on " << c.log;
            continue;
        }
        const ShellResult run =
            InDir(dir, "(" + c.limit + "$V in.msa /dev/stdout >> " + c.log + ") 2>&1 >/dev/null");
        RunShell("chattr -a '" + dir.Path(c.log) + "'");
        EXPECT_EQ(run.status, 1);
        const std::string said = "varnolt: /dev/stdout: " + c.reason + "\n";
        EXPECT_TRUE(run.output.ends_with(said)) << run.output;
        EXPECT_TRUE(ReadFile(dir.Path(c.log)) == Previous) << ReadFile(dir.Path(c.log)).size() << " bytes";
    }
    if (smallVolume) {
        umount(dir.Path("small").c_str());
    }
}

// A descriptor open for writing only, before bytes of a file that the run
// may not read: they could not be put back after a failed write, so the
// write is refused before it starts. As root, the run is made as nobody
// (65534) on a file of nobody's that only its owner may write.
TEST(OutputVolumes, BytesThatCannotBeReadBackAreNotOverwritten) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run as another user on a file that user may not read";
    }
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    WriteFile(dir.Path("in.msa"), SmallImage());
    WriteFile(dir.Path("data"), Previous);
    ASSERT_EQ(chown(dir.Path("data").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(dir.Path("data").c_str(), 0200), 0);
    const int fd = open(dir.Path("data").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const RunResult run =
        RunVarnolt({"in.msa", "/dev/stdout"}, {.directory = dir.path, .stdoutFd = fd, .userId = 65534});
    close(fd);
    if (run.status == 127) {
        GTEST_SKIP() << "user 65534 cannot run " << VARNOLT_EXE
                     << " (a build folder that only root may enter)";
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.ends_with("varnolt: /dev/stdout: Permission denied\n")) << run.err;
    EXPECT_TRUE(ReadFile(dir.Path("data")) == Previous);
}

// A FUSE file system that tells a write error only at close: the image is
// taken out again as after a failed write; where it cannot be (the file may
// not be shortened), a second line says so.
TEST(OutputVolumes, AnErrorToldAtCloseIsUndoneOrSaidSo) {
#ifndef FAULTY_FUSE_EXE
    GTEST_SKIP() << "needs libfuse 3 (apt-get install libfuse3-dev) for the tests' failing file system";
#else
    if (const std::string why = NoFuse(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), FloppyImage());
    FuseMount faulty({FAULTY_FUSE_EXE, "-f"}, dir.Path("mnt"));
    if (!faulty.mounted) {
        GTEST_SKIP() << "the failing file system cannot mount here";
    }
    WriteFile(dir.Path("mnt/flush.log"), Previous);
    const ShellResult overwritten =
        InDir(dir, "exec 5<>mnt/flush.log; $V in.msa /dev/stdout 2>err 1>&5; s=$?; tail -n 1 err; exit $s");
    EXPECT_EQ(overwritten.status, 1);
    EXPECT_EQ(overwritten.output, "varnolt: /dev/stdout: Input/output error\n");
    EXPECT_TRUE(ReadFile(dir.Path("mnt/flush.log")) == Previous);

    WriteFile(dir.Path("mnt/flush-keep.log"), Previous);
    const ShellResult kept =
        InDir(dir, "$V in.msa /dev/stdout >> mnt/flush-keep.log 2>err; s=$?; tail -n 2 err; exit $s");
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.output,
              "varnolt: /dev/stdout: Input/output error\n"
              "varnolt: /dev/stdout: could not be put back: Operation not permitted\n");
    EXPECT_TRUE(ReadFile(dir.Path("mnt/flush-keep.log")) == Concat(Previous, FloppyTracks()));
#endif
}

// NTFS through ntfs-3g with windows_names: a name that Windows forbids is
// refused before the image is converted (no letters), though the hidden
// temporary file's name would be taken.
TEST(OutputVolumes, NamesThatWindowsForbidsAreRefusedBeforeConverting) {
    if (const std::string why = NoFuse(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string mkfs = FindTool("mkntfs");
    const std::string mountNtfs = FindTool("ntfs-3g");
    if (mkfs.empty() || mountNtfs.empty()) {
        GTEST_SKIP() << "needs mkntfs and ntfs-3g: apt-get install ntfs-3g";
    }
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), FloppyImage());
    const std::string volume = dir.Path("volume.img");
    WriteFile(volume, Bytes{});
    ASSERT_EQ(truncate(volume.c_str(), 16 << 20), 0);
    const ShellResult made = RunShell(mkfs + " -F -Q '" + volume + "'");
    ASSERT_EQ(made.status, 0) << made.output;
    FuseMount ntfs({mountNtfs, "-o", "no_detach,windows_names", volume}, dir.Path("volume"));
    if (!ntfs.mounted) {
        GTEST_SKIP() << "ntfs-3g cannot mount here";
    }
    const std::vector<std::string> before = NamesIn(ntfs.path);
    for (const std::string name : {"CON", "nul.st", "a.st.", "a.st "}) {
        SCOPED_TRACE(name);
        const RunResult run = RunVarnolt({"in.msa", "volume/" + name}, {.directory = dir.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "80 tracks, 2 sides, 9 sectors per track: 737280 bytes.\n");
        EXPECT_EQ(run.err.rfind("varnolt: volume/" + name + ": ", 0), 0U) << run.err;
        EXPECT_EQ(NamesIn(ntfs.path), before);
    }
    const RunResult fine = RunVarnolt({"in.msa", "volume/GAME.ST"}, {.directory = dir.path});
    EXPECT_EQ(fine.status, 0) << fine.err;
}

}  // namespace
}  // namespace varnolt::test
