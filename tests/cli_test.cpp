// The program as a user meets it: usage screen, header report, refusals,
// failures of the files around it, and the console. Each test runs the built
// varnolt in a scratch directory.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "msa_builder.h"
#include "run_program.h"

namespace varnolt::test {
namespace {

// VARNOLT_VERSION: major.minor of the project's version, as the program has it.
const std::string Usage = "VARNOLT v" VARNOLT_VERSION
                          " by the varnolt developers\n"
                          "\n"
                          "Usage: VARNOLT <name of MSA input file> <name of ST output file>\n"
                          "\n"
                          "VARNOLT converts Magic Shadow Archiver (MSA) files to .ST disk\n"
                          "images for use with the Atari ST emulator, PacifiST.\n"
                          "\n"
                          "Both compressed and uncompressed archives are supported.\n"
                          "\n";

const Bytes Previous = {'o', 'l', 'd', '\n'};

// A well-formed image: `records` packed tracks of one byte value each.
Bytes SmallImage(const std::uint16_t sectors = 9, const std::uint16_t sidesField = 1,
                 const std::uint16_t lastTrack = 1) {
    Bytes image = MakeHeader(sectors, sidesField, 0, lastTrack);
    const std::size_t records = (std::size_t{lastTrack} + 1) * (std::size_t{sidesField} + 1);
    for (std::size_t r = 0; r < records; ++r) {
        AppendTrack(image, Bytes(std::size_t{sectors} * 512, static_cast<std::uint8_t>(r)), true);
    }
    return image;
}

TEST(Usage, ShownForFewerThanTwoArgumentsAndTouchesNoFile) {
    ScratchDir dir;
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"GAME.MSA"}}) {
        const RunResult run = RunVarnolt(arguments, {.directory = dir.path});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, Usage);
        EXPECT_EQ(run.err, "");
    }
    EXPECT_TRUE(dir.Names().empty());
}

struct HeaderReportCase {
    const char* name;
    Bytes image;
    std::string out;  // after "IN: " for not-MSA, else the whole standard output
    std::string err;  // the reason after "varnolt: IN: ", or empty for none
};

// Every refusal of the header: status 1, nothing created, an existing output
// left as it was.
TEST(HeaderReport, RefusesWhatItCannotConvertAndKeepsTheOutput) {
    const HeaderReportCase cases[] = {
        {"empty file", {}, "in.msa: not an MSA file.\n", ""},
        {"one byte", {0x0E}, "in.msa: not an MSA file.\n", ""},
        {"magic bytes swapped", {0x0F, 0x0E, 0, 9, 0, 1, 0, 0, 0, 0x4F}, "in.msa: not an MSA file.\n", ""},
        {"header cut short", {0x0E, 0x0F, 0, 9, 0}, "", "header is cut short (5 of 10 bytes)"},
        {"51 sectors", MakeHeader(51, 1, 0, 79),
         "80 tracks, 2 sides, 51 sectors per track: 4177920 bytes.\n"
         "Sorry, can't handle more than 50 sectors per track.\n",
         ""},
        {"0 sectors", MakeHeader(0, 1, 0, 79), "80 tracks, 2 sides, 0 sectors per track: 0 bytes.\n",
         "bad header: 0 sectors per track"},
        {"sides field 2", MakeHeader(9, 2, 0, 79),
         "80 tracks, 3 sides, 9 sectors per track: 1105920 bytes.\n",
         "bad header: sides field is 2, not 0 or 1"},
        {"sides field 0xFFFF", MakeHeader(9, 0xFFFF, 0, 79),
         "80 tracks, 65536 sides, 9 sectors per track: 24159191040 bytes.\n",
         "bad header: sides field is 65535, not 0 or 1"},
        {"tracks reversed", MakeHeader(9, 1, 5, 4), "0 tracks, 2 sides, 9 sectors per track: 0 bytes.\n",
         "bad header: first track 5 is above last track 4"},
        {"first track 0xFFFF", MakeHeader(9, 1, 0xFFFF, 79),
         "0 tracks, 2 sides, 9 sectors per track: 0 bytes.\n",
         "bad header: first track 65535 is above last track 79"},
    };
    for (const HeaderReportCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteFile(dir.Path("in.msa"), c.image);
        WriteFile(dir.Path("out.st"), Previous);
        const RunResult run = RunVarnolt({"in.msa", "out.st"}, {.directory = dir.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err.empty() ? "" : "varnolt: in.msa: " + c.err + "\n");
        EXPECT_EQ(ReadFile(dir.Path("out.st")), Previous);
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.msa", "out.st"}));
    }
}

TEST(HeaderReport, SummaryLineCarriesTheGeometry) {
    struct Case {
        Bytes image;
        std::string summary;
    };
    const Case cases[] = {
        {SmallImage(9, 1, 79), "80 tracks, 2 sides, 9 sectors per track: 737280 bytes.\n"},
        {SmallImage(10, 0, 81), "82 tracks, 1 sides, 10 sectors per track: 419840 bytes.\n"},
        {SmallImage(50, 0, 0), "1 tracks, 1 sides, 50 sectors per track: 25600 bytes.\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        WriteFile(dir.Path("in.msa"), c.image);
        const RunResult run = RunVarnolt({"in.msa", "out.st", "ignored", "too"}, {.directory = dir.path});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.substr(0, c.summary.size()), c.summary);
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.msa", "out.st"}));
    }
}

// Files that cannot be read or written: status 1, the file named with the
// system's reason, and the directory exactly as it was.
TEST(Files, UnusableFilesAreReportedWithTheSystemsReason) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), SmallImage());
    WriteFile(dir.Path("out.st"), Previous);
    std::filesystem::create_directory(dir.Path("folder"));
    struct Case {
        std::string input;
        std::string output;
        std::string message;
    };
    std::vector<Case> cases = {
        {"missing.msa", "out.st", "missing.msa: No such file or directory"},
        {"folder", "out.st", "folder: Is a directory"},
        {"nodir/in.msa", "out.st", "nodir/in.msa: No such file or directory"},
        {"in.msa", "nodir/out.st", "nodir/out.st: No such file or directory"},
        {"in.msa", "folder", "folder: Is a directory"},
        {"in.msa", "out.st/", "out.st/: Not a directory"},
        {"in.msa", "", ": No such file or directory"},
    };
#ifndef _WIN32  // Windows has no /dev/full, and no modes
    cases.push_back({"in.msa", "/dev/full", "/dev/full: No space left on device"});
    // A descriptor the run was not given is not open, even where one of the
    // run's own (its input) has that number: the lowest that this process
    // does not hand on.
    int own = STDERR_FILENO + 1;
    for (int flags = 0; (flags = fcntl(own, F_GETFD)) >= 0 && (flags & FD_CLOEXEC) == 0;) {
        ++own;
    }
    const std::string ownName = "/dev/fd/" + std::to_string(own);
    cases.push_back({"in.msa", ownName, ownName + ": Bad file descriptor"});
    cases.push_back({ownName, "out.st", ownName + ": Bad file descriptor"});
    if (geteuid() != 0) {  // root may read and write anything
        WriteFile(dir.Path("locked.msa"), SmallImage());
        chmod(dir.Path("locked.msa").c_str(), 0);
        WriteFile(dir.Path("locked.st"), Previous);
        chmod(dir.Path("locked.st").c_str(), 0444);
        cases.push_back({"locked.msa", "out.st", "locked.msa: Permission denied"});
        cases.push_back({"in.msa", "locked.st", "locked.st: Permission denied"});
        // A file that may be written, in a folder that may not.
        mkdir(dir.Path("shut").c_str(), 0755);
        WriteFile(dir.Path("shut/out.st"), Previous);
        chmod(dir.Path("shut").c_str(), 0555);
        cases.push_back({"in.msa", "shut/out.st",
                         "shut/: cannot create a temporary file in this folder: Permission denied"});
    }
#endif
    const std::vector<std::string> before = dir.Names();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " to " + c.output);
        const RunResult run = RunVarnolt({c.input, c.output}, {.directory = dir.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "varnolt: " + c.message + "\n");
        EXPECT_EQ(dir.Names(), before);
        EXPECT_EQ(ReadFile(dir.Path("out.st")), Previous);
    }
#ifndef _WIN32
    if (geteuid() != 0) {
        EXPECT_EQ(ReadFile(dir.Path("locked.st")), Previous);
        EXPECT_EQ(ReadFile(dir.Path("shut/out.st")), Previous);
        chmod(dir.Path("shut").c_str(), 0755);
    }
#endif
}

TEST(Files, DevicesAreWrittenDirectly) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), SmallImage());
    const RunResult run = RunVarnolt({"in.msa", NullDevice}, {.directory = dir.path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.msa"});
}

#ifndef _WIN32  // links and modes are POSIX's; windows_test.cpp has Windows's own cases
TEST(Files, RefusesToWriteOverItsInput) {
    ScratchDir dir;
    const Bytes image = SmallImage();
    WriteFile(dir.Path("a.msa"), image);
    ASSERT_EQ(link(dir.Path("a.msa").c_str(), dir.Path("b.msa").c_str()), 0);
    ASSERT_EQ(symlink("a.msa", dir.Path("c.msa").c_str()), 0);
    for (const char* output : {"a.msa", "./a.msa", "b.msa", "c.msa"}) {
        const RunResult run = RunVarnolt({"a.msa", output}, {.directory = dir.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string("varnolt: ") + output + ": is the input file\n");
        EXPECT_EQ(ReadFile(dir.Path("a.msa")), image);
    }
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.msa", "b.msa", "c.msa"}));
}

TEST(Files, ReplacedFilesKeepTheirModeAndNewOnesFollowTheUmask) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), SmallImage());
    WriteFile(dir.Path("kept.st"), Previous);
    chmod(dir.Path("kept.st").c_str(), 0640);
    const mode_t old = umask(027);
    const RunResult fresh = RunVarnolt({"in.msa", "new.st"}, {.directory = dir.path});
    const RunResult replaced = RunVarnolt({"in.msa", "kept.st"}, {.directory = dir.path});
    umask(old);
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    struct stat info {};
    stat(dir.Path("new.st").c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    chmod(dir.Path("kept.st").c_str(), 0604);
    ASSERT_EQ(RunVarnolt({"in.msa", "kept.st"}, {.directory = dir.path}).status, 0);
    stat(dir.Path("kept.st").c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_EQ(ReadFile(dir.Path("kept.st")).size(), 4u * 4608);
}

TEST(Files, ASymlinkedOutputReplacesTheFileItPointsTo) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), SmallImage());
    WriteFile(dir.Path("real.st"), Previous);
    ASSERT_EQ(symlink("real.st", dir.Path("link.st").c_str()), 0);
    ASSERT_EQ(RunVarnolt({"in.msa", "link.st"}, {.directory = dir.path}).status, 0);
    struct stat info {};
    ASSERT_EQ(lstat(dir.Path("link.st").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadFile(dir.Path("real.st")).size(), 4u * 4608);
}

#endif

TEST(Files, NamesAreTakenAsGiven) {
    ScratchDir dir;
    const std::string longName = std::string(240, 'n') + ".msa";
    WriteFile(dir.Path("my game.msa"), SmallImage());
    WriteFile(dir.Path(longName), SmallImage());
    const RunResult spaced = RunVarnolt({"my game.msa", "my game.st"}, {.directory = dir.path});
    EXPECT_EQ(spaced.status, 0) << spaced.err;
    EXPECT_EQ(ReadFile(dir.Path("my game.st")).size(), 4u * 4608);
    const RunResult longer = RunVarnolt({longName, longName + ".st"}, {.directory = dir.path});
    EXPECT_EQ(longer.status, 0) << longer.err;
    EXPECT_EQ(ReadFile(dir.Path(longName + ".st")).size(), 4u * 4608);
}

// `varnolt *.MSA` in a folder of images uses the first two names: an
// existing output that is itself an MSA image (it starts 0E 0F) is never
// replaced, whatever name or link leads to it; any other file still is. The
// input named as output is refused as that, first.
TEST(Files, AnExistingMsaImageIsNeverReplaced) {
    const std::string summary = "2 tracks, 2 sides, 9 sectors per track: 18432 bytes.\n";
    const struct {
        const char* name;
        Bytes previous;  // what G2.MSA holds before the run
        const char* output;
        std::string err;  // empty: replaced
    } cases[] = {
        {"an MSA image", SmallImage(), "G2.MSA", "G2.MSA: is an MSA image; not replaced"},
#ifndef _WIN32  // windows_test.cpp has the hard link
        {"a link to an MSA image", SmallImage(), "link.st", "link.st: is an MSA image; not replaced"},
#endif
        {"the magic alone", {0x0E, 0x0F}, "G2.MSA", "G2.MSA: is an MSA image; not replaced"},
        {"the input itself", SmallImage(), "G1.MSA", "G1.MSA: is the input file"},
        {"half the magic", {0x0E}, "G2.MSA", ""},
        {"the magic swapped", {0x0F, 0x0E, 0, 9}, "G2.MSA", ""},
        {"an empty file", {}, "G2.MSA", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteFile(dir.Path("G1.MSA"), SmallImage());
        WriteFile(dir.Path("G2.MSA"), c.previous);
        WriteFile(dir.Path("G3.MSA"), SmallImage());
        std::vector<std::string> names{"G1.MSA", "G2.MSA", "G3.MSA"};
#ifndef _WIN32
        ASSERT_EQ(symlink("G2.MSA", dir.Path("link.st").c_str()), 0);
        names.emplace_back("link.st");
#endif
        const RunResult run = RunVarnolt({"G1.MSA", c.output, "G3.MSA"}, {.directory = dir.path});
        EXPECT_EQ(dir.Names(), names);
        EXPECT_EQ(ReadFile(dir.Path("G1.MSA")), SmallImage());
        if (c.err.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(ReadFile(dir.Path("G2.MSA")).size(), 4u * 4608);
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, summary);
            EXPECT_EQ(run.err, "varnolt: " + c.err + "\n");
            EXPECT_EQ(ReadFile(dir.Path("G2.MSA")), c.previous);
        }
    }
}

#ifndef _WIN32  // links, FIFOs, /dev/stdout and 2>&1 are POSIX's
// An existing output that may be written but not read could be an archive
// too: it is not replaced either. As root, the run is made as nobody (65534)
// on a file of nobody's.
TEST(Files, AnOutputThatCannotBeReadIsNotReplaced) {
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    WriteFile(dir.Path("in.msa"), SmallImage());
    WriteFile(dir.Path("G2.MSA"), SmallImage());
    RunOptions options{.directory = dir.path};
    if (geteuid() == 0) {
        ASSERT_EQ(chown(dir.Path("G2.MSA").c_str(), 65534, 65534), 0);
        options.userId = 65534;
    }
    ASSERT_EQ(chmod(dir.Path("G2.MSA").c_str(), 0200), 0);
    const RunResult run = RunVarnolt({"in.msa", "G2.MSA"}, options);
    if (options.userId >= 0 && run.status == 127) {
        GTEST_SKIP() << "user 65534 cannot run " << VARNOLT_EXE
                     << " (a build folder that only root may enter)";
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "varnolt: G2.MSA: cannot be read to tell whether it is an MSA image; not replaced: Permission "
              "denied\n");
    ASSERT_EQ(chmod(dir.Path("G2.MSA").c_str(), 0600), 0);
    EXPECT_EQ(ReadFile(dir.Path("G2.MSA")), SmallImage());
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"G2.MSA", "in.msa"}));
}

// Symbolic links are followed to their end, each relative to its own
// folder: a dangling one creates the file it names, as open(O_CREAT)
// through it would; one that cannot be followed is an error. A link is
// never replaced.
TEST(Files, SymbolicLinksAreFollowedToTheirEnd) {
    struct Link {
        std::string name;
        std::string points;  // "@" stands for the scratch directory's path
    };
    const struct {
        const char* name;
        std::vector<Link> links;
        const char* output;
        const char* made;  // the file the image is in, or the error's reason
        bool fails;
    } cases[] = {
        {"dangling", {{"link.st", "made.st"}}, "link.st", "made.st", false},
        {"dangling, in a folder", {{"d/link.st", "made.st"}}, "d/link.st", "d/made.st", false},
        {"dangling, up and into another folder",
         {{"d/link.st", "../e/made.st"}},
         "d/link.st",
         "e/made.st",
         false},
        {"dangling, absolute", {{"link.st", "@/e/made.st"}}, "link.st", "e/made.st", false},
        {"a chain ending in nothing",
         {{"a", "d/b"}, {"d/b", "../e/c"}, {"e/c", "made.st"}},
         "a",
         "e/made.st",
         false},
        {"into a missing folder",
         {{"link.st", "nodir/made.st"}},
         "link.st",
         "No such file or directory",
         true},
        {"a loop", {{"a", "b"}, {"b", "a"}}, "a", "Too many levels of symbolic links", true},
        {"to a folder", {{"link.st", "d"}}, "link.st", "Is a directory", true},
        {"to a name ending in a slash", {{"link.st", "made/"}}, "link.st", "Is a directory", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteFile(dir.Path("in.msa"), SmallImage());
        mkdir(dir.Path("d").c_str(), 0755);
        mkdir(dir.Path("e").c_str(), 0755);
        for (const Link& link : c.links) {
            const std::string points = link.points[0] == '@' ? dir.path + link.points.substr(1) : link.points;
            ASSERT_EQ(symlink(points.c_str(), dir.Path(link.name).c_str()), 0);
        }
        const auto allNames = [&dir] {
            return std::vector<std::vector<std::string>>{dir.Names(), NamesIn(dir.Path("d")),
                                                         NamesIn(dir.Path("e"))};
        };
        const auto before = allNames();
        const RunResult run = RunVarnolt({"in.msa", c.output}, {.directory = dir.path});
        if (c.fails) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, std::string("varnolt: ") + c.output + ": " + c.made + "\n");
            EXPECT_EQ(allNames(), before);
        } else {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(ReadFile(dir.Path(c.made)).size(), 4u * 4608);
        }
        for (const Link& link : c.links) {
            struct stat info {};
            ASSERT_EQ(lstat(dir.Path(link.name).c_str(), &info), 0);
            EXPECT_TRUE(S_ISLNK(info.st_mode)) << link.name << " was replaced";
        }
    }
}

// A name that someone else may have put in a shared folder for the run to
// use is treated as the kernel treats it for a shell's `>`, whatever its
// settings (protected_symlinks, protected_fifos and protected_regular at
// level 1), and for root too: in a sticky folder that everyone may write to,
// a link, FIFO or regular file whose owner is neither the user nor the
// folder's owner is refused. A file that the rename could not replace in a
// sticky folder is refused before the image is converted. Run as root, and
// as nobody (65534) where the case needs a user without privileges.
TEST(Files, NamesPlantedInASharedFolderAreRefusedAsTheKernelWould) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files to other users; the shared-folder cases are not tested";
    }
    enum class Planted { Link, DanglingLink, Fifo, File };
    constexpr int Nobody = 65534;
    const struct {
        const char* name;
        mode_t folderMode;  // of shared/
        int folderOwner;    // and its group, for the group-writable case
        Planted planted;    // shared/out.st; a link points to safe/target.st or safe/new.st
        int plantedOwner;
        int runAs;        // -1: root
        std::string err;  // empty: written
    } cases[] = {
        {"another's link in a sticky folder", 01777, 0, Planted::Link, Nobody, -1, "Permission denied"},
        {"another's dangling link there", 01777, 0, Planted::DanglingLink, Nobody, -1, "Permission denied"},
        {"another's FIFO there", 01777, 0, Planted::Fifo, Nobody, -1, "Permission denied"},
        {"another's file there", 01777, 0, Planted::File, Nobody, -1, "Permission denied"},
        {"one's own link there", 01777, 0, Planted::Link, 0, -1, ""},
        {"the folder owner's link", 01777, Nobody, Planted::Link, Nobody, -1, ""},
        {"another's link in a folder that is not sticky", 0777, 0, Planted::Link, Nobody, -1, ""},
        {"one's own file there, as nobody", 01777, 0, Planted::File, Nobody, Nobody, ""},
        {"another's file in a sticky group folder, as nobody", 01770, 0, Planted::File, 12345, Nobody,
         "Operation not permitted"},
        {"another's file in a sticky group folder, as root", 01770, 0, Planted::File, 12345, -1, ""},
    };
    const std::string summary = "2 tracks, 2 sides, 9 sectors per track: 18432 bytes.\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
        WriteFile(dir.Path("in.msa"), SmallImage());
        ASSERT_EQ(mkdir(dir.Path("safe").c_str(), 0755), 0);
        WriteFile(dir.Path("safe/target.st"), Previous);
        const std::string shared = dir.Path("shared");
        const std::string out = dir.Path("shared/out.st");
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(chown(shared.c_str(), static_cast<uid_t>(c.folderOwner), Nobody), 0);
        ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
        int reader = -1;  // keeps a FIFO open for reading, so that a run that writes it does not wait
        switch (c.planted) {
        case Planted::Link:
            ASSERT_EQ(symlink("../safe/target.st", out.c_str()), 0);
            break;
        case Planted::DanglingLink:
            ASSERT_EQ(symlink("../safe/new.st", out.c_str()), 0);
            break;
        case Planted::Fifo:
            ASSERT_EQ(mkfifo(out.c_str(), 0666), 0);
            reader = open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            break;
        case Planted::File:
            WriteFile(out, Previous);
            ASSERT_EQ(chmod(out.c_str(), 0666), 0);
            break;
        }
        ASSERT_EQ(lchown(out.c_str(), static_cast<uid_t>(c.plantedOwner), static_cast<gid_t>(c.plantedOwner)),
                  0);
        const auto allNames = [&dir] {
            return std::vector{NamesIn(dir.Path("shared")), NamesIn(dir.Path("safe"))};
        };
        const auto before = allNames();
        const RunResult run =
            RunVarnolt({"in.msa", "shared/out.st"}, {.directory = dir.path, .userId = c.runAs});
        if (reader >= 0) {
            close(reader);
        }
        if (c.runAs >= 0 && run.status == 127) {
            GTEST_SKIP() << "user 65534 cannot run " << VARNOLT_EXE
                         << " (a build folder that only root may enter)";
        }
        if (!c.err.empty()) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, summary) << "refused only after converting";
            EXPECT_EQ(run.err, "varnolt: shared/out.st: " + c.err + "\n");
            EXPECT_EQ(allNames(), before);
            EXPECT_EQ(ReadFile(dir.Path("safe/target.st")), Previous);
            if (c.planted == Planted::File) {
                EXPECT_EQ(ReadFile(out), Previous);
            }
            continue;
        }
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const std::string written = c.planted == Planted::File ? out : dir.Path("safe/target.st");
        EXPECT_EQ(ReadFile(written).size(), 4u * 4608);
    }
}

// From a working directory deeper than the system's longest path (PATH_MAX),
// a link is still followed and the file it points to replaced.
TEST(Files, ALinkIsFollowedFromAWorkingDirectoryDeeperThanAPath) {
    ScratchDir dir;
    const int start = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(start, 0);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    const std::string level(200, 'd');
    constexpr int Levels = 24;  // 4,824 bytes below the scratch directory
    for (int i = 0; i < Levels; ++i) {
        ASSERT_EQ(mkdir(level.c_str(), 0755), 0);
        ASSERT_EQ(chdir(level.c_str()), 0);
    }
    WriteFile("in.msa", SmallImage());
    WriteFile("real.st", Previous);
    ASSERT_EQ(symlink("real.st", "link.st"), 0);
    const RunResult run = RunVarnolt({"in.msa", "link.st"});
    struct stat info {};
    EXPECT_EQ(lstat("link.st", &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced";
    EXPECT_EQ(ReadFile("real.st").size(), 4u * 4608);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(NamesIn("."), (std::vector<std::string>{"in.msa", "link.st", "real.st"}));
    // The scratch directory cannot remove a tree this deep by its names.
    for (const char* name : {"in.msa", "real.st", "link.st"}) {
        unlink(name);
    }
    for (int i = 0; i < Levels; ++i) {
        EXPECT_EQ(chdir(".."), 0);
        EXPECT_EQ(rmdir(level.c_str()), 0);
    }
    EXPECT_EQ(fchdir(start), 0);
    close(start);
}

// The image written to standard output, by any of its names or as a FIFO
// that standard output also writes to, is the image alone: the console text
// goes to standard error, unchanged.
TEST(StandardOutput, AnImageWrittenToStandardOutputIsTheImageAlone) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), SmallImage());
    const RunResult reference = RunVarnolt({"in.msa", "reference.st"}, {.directory = dir.path});
    ASSERT_EQ(reference.status, 0) << reference.err;
    const Bytes st = ReadFile(dir.Path("reference.st"));
    ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
    for (const char* output : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "fifo", "socket"}) {
        SCOPED_TRACE(output);
        const bool fifo = std::string(output) == "fifo";
        const bool socket = std::string(output) == "socket";
        int ends[2] = {-1, -1};
        RunOptions options{.directory = dir.path};
        if (socket) {
            // A socket, as under inetd or socat: no name can open it.
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
            options.stdoutFd = ends[1];
            output = "/dev/stdout";
        } else if (fifo) {
            // Open for reading first, so that varnolt's opens do not wait.
            ends[0] = open(dir.Path("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(ends[0], 0);
            options.stdoutPath = dir.Path("fifo");
        } else {
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            options.stdoutFd = ends[1];
        }
        const RunResult run = RunVarnolt({"in.msa", output}, options);
        if (ends[1] >= 0) {
            close(ends[1]);
        }
        Bytes image(st.size() + 4096);
        std::size_t got = 0;
        for (ssize_t n = 0; (n = read(ends[0], image.data() + got, image.size() - got)) > 0;) {
            got += static_cast<std::size_t>(n);
        }
        close(ends[0]);
        image.resize(got);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, reference.out);
        EXPECT_TRUE(image == st) << "standard output held " << got << " bytes, not " << st.size();
    }
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"fifo", "in.msa", "reference.st"}));

    // /dev/null as the output and as standard output: the same inode, but no
    // one stream, so the console text stays where it was sent.
    const RunResult toNull =
        RunVarnolt({"in.msa", "/dev/null"}, {.directory = dir.path, .stdoutPath = "/dev/null"});
    EXPECT_EQ(toNull.status, 0);
    EXPECT_EQ(toNull.err, "");

    // Standard output sent to a file, and that file named as the output
    // through /dev/stdout: the image goes into it at the descriptor's
    // offset, as any writer of standard output puts it there (after what
    // is there, for `>>`), and the console text comes on standard error.
    const RunResult toFile =
        RunVarnolt({"in.msa", "/dev/stdout"}, {.directory = dir.path, .stdoutPath = dir.Path("out.st")});
    EXPECT_EQ(toFile.status, 0);
    EXPECT_EQ(toFile.err, reference.out);
    EXPECT_TRUE(ReadFile(dir.Path("out.st")) == st);
    WriteFile(dir.Path("log.st"), Previous);
    const int appending = open(dir.Path("log.st").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(appending, 0);
    const RunResult appended =
        RunVarnolt({"in.msa", "/dev/fd/1"}, {.directory = dir.path, .stdoutFd = appending});
    close(appending);
    EXPECT_EQ(appended.status, 0);
    EXPECT_EQ(appended.err, reference.out);
    EXPECT_TRUE(ReadFile(dir.Path("log.st")) == Concat(Previous, st));
}

// A run whose image would go to standard output puts nothing else there,
// not even when it fails before the output is looked at: its refusals and
// the summary line come on standard error. A failure after the first bytes
// of an image written to a file on standard output cuts the file back to
// what it held before the run.
TEST(StandardOutput, ARefusalNeverGoesIntoTheImagesStream) {
    Bytes cut = SmallImage();
    cut.resize(cut.size() - 1);
    const std::string summary = "2 tracks, 2 sides, 9 sectors per track: 18432 bytes.\n";
    const struct {
        const char* name;
        Bytes image;
        std::string err;
    } cases[] = {
        {"not an MSA file", {'j', 'u', 'n', 'k', 0, 0, 0, 0, 0, 0}, "in.msa: not an MSA file.\n"},
        {"51 sectors", MakeHeader(51, 1, 0, 79),
         "80 tracks, 2 sides, 51 sectors per track: 4177920 bytes.\n"
         "Sorry, can't handle more than 50 sectors per track.\n"},
        {"a bad header", MakeHeader(9, 2, 0, 79),
         "80 tracks, 3 sides, 9 sectors per track: 1105920 bytes.\n"
         "varnolt: in.msa: bad header: sides field is 2, not 0 or 1\n"},
        {"cut short", cut, summary + "ccc\nvarnolt: in.msa: track record 4 of 4 is cut short\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteFile(dir.Path("in.msa"), c.image);
        WriteFile(dir.Path("out.st"), Previous);
        const int appending = open(dir.Path("out.st").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(appending, 0);
        const RunResult run =
            RunVarnolt({"in.msa", "/dev/stdout"}, {.directory = dir.path, .stdoutFd = appending});
        close(appending);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(ReadFile(dir.Path("out.st")), Previous);
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.msa", "out.st"}));
    }
}

// Standard output and standard error in one file (>log 2>&1): a message
// that comes while a line of letters is open starts a line of its own.
TEST(Console, InALogOfBothStreamsEachMessageHasItsOwnLine) {
    Bytes shortTrack = MakeHeader(9, 0, 0, 3);
    AppendRecord(shortTrack, Bytes{0xE5, 0x11, 0x12, 0x00});
    AppendRecord(shortTrack, Bytes{0xE5, 0x22, 0x00, 0x64});  // 100 bytes: a warning
    AppendRecord(shortTrack, Bytes{0xE5, 0x33, 0x12, 0x00});
    AppendRecord(shortTrack, Bytes{0xE5, 0x44, 0x12, 0x00});
    Bytes cut = MakeHeader(9, 0, 0, 3);
    AppendRecord(cut, Bytes{0xE5, 0x11, 0x12, 0x00});
    AppendRecord(cut, Bytes{0xE5, 0x22, 0x12, 0x00});
    const std::string summary = "4 tracks, 1 sides, 9 sectors per track: 18432 bytes.\n";
    const struct {
        const char* name;
        Bytes image;
        int status;
        std::string log;
    } cases[] = {
        {"a warning", shortTrack, 2,
         summary + "cc\nvarnolt: in.msa: warning: track record 2 of 4 expands to 100 bytes, not 4608\ncc"},
        {"a failure", cut, 1, summary + "cc\nvarnolt: in.msa: track record 3 of 4 is cut short\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteFile(dir.Path("in.msa"), c.image);
        const RunResult run =
            RunVarnolt({"in.msa", "out.st"},
                       {.directory = dir.path, .stdoutPath = dir.Path("log"), .stderrToStdout = true});
        EXPECT_EQ(run.status, c.status);
        const Bytes log = ReadFile(dir.Path("log"));
        EXPECT_EQ(std::string(log.begin(), log.end()), c.log);
    }
}

#endif

#ifndef _WIN32  // on Windows a closed standard output is no fault (windows_test.cpp)
TEST(Console, FailingStandardOutputDoesNotStopTheConversion) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), SmallImage());
    struct Case {
        RunOptions options;
        std::string reason;
    };
    const Case cases[] = {
        {{.directory = dir.path, .stdoutPath = "/dev/full"}, "No space left on device"},
        {{.directory = dir.path, .closeStdout = true}, "Bad file descriptor"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(dir.Path("out.st"));
        const RunResult run = RunVarnolt({"in.msa", "out.st"}, c.options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "varnolt: standard output: " + c.reason + "\n");
        EXPECT_EQ(ReadFile(dir.Path("out.st")).size(), 4u * 4608);
    }
}
#endif

#ifndef _WIN32  // a pseudo-terminal; windows_test.cpp has the console's cases
// Reads from `fd` until `text` has come or two seconds pass.
std::string ReadUntil(const int fd, const std::string& text) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.size() < text.size() && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 50) == 1) {
            char chunk[256];
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            got.append(chunk, static_cast<std::size_t>(n));
        }
    }
    return got;
}

// On a terminal every letter shows as soon as its record is done, while the
// rest of the image has not even arrived; a warning ends the line of letters
// first so that it stands on a line of its own.
TEST(Console, OnATerminalEachLetterShowsAtOnce) {
    int terminal = -1;
    int device = -1;
    ASSERT_EQ(openpty(&terminal, &device, nullptr, nullptr, nullptr), 0);
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    termios mode{};
    tcgetattr(device, &mode);
    cfmakeraw(&mode);
    tcsetattr(device, TCSANOW, &mode);

    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.Path("in.msa").c_str(), 0600), 0);
    Bytes first = MakeHeader(9, 0, 0, 3);
    AppendRecord(first, Bytes{0xE5, 0x11, 0x00, 0x64});  // 100 bytes: a warning
    AppendRecord(first, Bytes{0xE5, 0x22, 0x12, 0x00});
    Bytes rest;
    AppendRecord(rest, Bytes{0xE5, 0x33, 0x12, 0x00});
    AppendRecord(rest, Bytes(4608, 0x44));

    const Child child = StartVarnolt({"in.msa", "out.st"}, {.directory = dir.path, .stdoutFd = device});
    close(device);
    const int fifo = open(dir.Path("in.msa").c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(write(fifo, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    const std::string early = "4 tracks, 1 sides, 9 sectors per track: 18432 bytes.\nc\nc";
    EXPECT_EQ(ReadUntil(terminal, early), early);
    ASSERT_EQ(write(fifo, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    close(fifo);
    // The line of letters is ended at the end, so that the shell's prompt
    // starts a line of its own.
    EXPECT_EQ(ReadUntil(terminal, "cu\n"), "cu\n");
    const RunResult run = FinishVarnolt(child);
    close(terminal);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "varnolt: in.msa: warning: track record 1 of 4 expands to 100 bytes, not 4608\n");
}

// The image to standard output and the console on a terminal on standard
// error: there too each letter shows as its track is written, the line is
// ended at the end, and standard output holds the image alone.
TEST(Console, OnATerminalOnStandardErrorEachLetterShowsAtOnce) {
    int terminal = -1;
    int device = -1;
    ASSERT_EQ(openpty(&terminal, &device, nullptr, nullptr, nullptr), 0);
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    termios mode{};
    tcgetattr(device, &mode);
    cfmakeraw(&mode);
    tcsetattr(device, TCSANOW, &mode);
    // A run that ends early must fail the checks, not kill the test when it
    // writes the rest.
    signal(SIGPIPE, SIG_IGN);
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.Path("in.msa").c_str(), 0600), 0);
    Bytes first = MakeHeader(9, 0, 0, 1);
    AppendRecord(first, Bytes{0xE5, 0x11, 0x12, 0x00});
    Bytes rest;
    AppendRecord(rest, Bytes{0xE5, 0x22, 0x12, 0x00});
    const std::string st = std::string(4608, '\x11') + std::string(4608, '\x22');
    const Child child = StartVarnolt({"in.msa", "/dev/stdout"}, {.directory = dir.path, .stderrFd = device});
    close(device);
    const int fifo = open(dir.Path("in.msa").c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(write(fifo, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    const std::string early = "2 tracks, 1 sides, 9 sectors per track: 9216 bytes.\nc";
    EXPECT_EQ(ReadUntil(terminal, early), early);
    ASSERT_EQ(write(fifo, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    close(fifo);
    EXPECT_EQ(ReadUntil(terminal, "c\n"), "c\n");
    const RunResult run = FinishVarnolt(child);
    close(terminal);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out == st) << "standard output held " << run.out.size() << " bytes";
}
#endif

}  // namespace
}  // namespace varnolt::test
