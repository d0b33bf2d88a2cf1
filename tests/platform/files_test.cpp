// The files around a run: inputs and outputs that cannot be used, devices,
// links, modes and owners, names as given, an existing MSA image never
// replaced, names planted in shared folders, long names and file systems
// that keep no modes. Each test runs the built varnolt in a scratch
// directory.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "msa_builder.h"
#include "run_program.h"
#include "test_kit.h"

namespace varnolt::test {
namespace {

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
#ifndef _WIN32                             // Windows has no /dev/full, and no modes
    if (access("/dev/full", W_OK) == 0) {  // Linux's; macOS and the BSDs have none
        cases.push_back({"in.msa", "/dev/full", "/dev/full: No space left on device"});
    }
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

#ifndef _WIN32  // links and modes are POSIX's; tests/windows/ has Windows's own cases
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
#ifndef _WIN32  // windows_files_test.cpp has the hard link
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
// Standard input closed (`<&-`) and named as the input: an error about it,
// not the null device read in its place.
TEST(Files, AClosedStandardInputIsAnErrorAboutIt) {
    for (const std::string name : {"/dev/stdin", "/dev/fd/0"}) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        const ShellResult run =
            RunShell("cd '" + dir.path + "' && { '" VARNOLT_EXE "' " + name + " out.st <&-; }");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "varnolt: " + name + ": Bad file descriptor\n");
        EXPECT_EQ(dir.Names(), std::vector<std::string>{});
    }
}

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
// use is treated as the kernel treats it for a shell's `>` at its strictest
// settings (protected_symlinks at 1, protected_fifos and protected_regular
// at 2), whatever they are, and for root too: in a sticky folder that
// everyone may write to, a link, FIFO or regular file whose owner is neither
// the user nor the folder's owner is refused, and so is such a FIFO or file
// in a sticky folder that its group may write to. A file that the rename could not replace in a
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
         "Permission denied"},
        {"another's file in a sticky group folder, as root", 01770, 0, Planted::File, 12345, -1,
         "Permission denied"},
        {"another's FIFO in a sticky group folder, as root", 01770, 0, Planted::Fifo, 12345, -1,
         "Permission denied"},
        {"another's link in a sticky group folder, as root", 01770, 0, Planted::Link, 12345, -1, ""},
        {"the folder owner's file in a sticky group folder, as root", 01770, 12345, Planted::File, 12345, -1,
         ""},
        {"the folder owner's file in a sticky folder, as nobody", 01777, 0, Planted::File, 0, Nobody,
         "Operation not permitted"},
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

// A long output name in UTF-8: the temporary name beside it holds the
// first 200 bytes of it at most, cut before a character rather than inside
// one, so that a file system that checks its names (VFAT, exFAT, NTFS)
// takes it; and the image then gets the whole name.
TEST(Files, ALongNameIsCutAtACharacterForTheTemporaryFile) {
    std::string stem = "a";
    for (int i = 0; i < 120; ++i) {
        stem += "\xC3\xA9";  // é: bytes 200 and 201 of the name are one character
    }
    const std::string name = stem + ".st";
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.Path("d").c_str(), 0755), 0);
    HeldRun held =
        StartHeld({"in.msa", "d/" + name}, {.directory = dir.path, .stdoutPath = "/dev/null"}, dir.Path("d"));
    ASSERT_GE(held.fifo, 0) << "the run did not get under way";
    const std::vector<std::string> during = NamesIn(dir.Path("d"));
    const RunResult run = FinishHeld(held);
    ASSERT_EQ(during.size(), 1u);
    const std::string& temp = during[0];
    const std::string expected = '.' + stem.substr(0, 199) + '.';
    EXPECT_EQ(temp.substr(0, temp.size() - 6), expected);
    EXPECT_EQ(temp.size(), 1 + 199 + 1 + 6u);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFile(dir.Path("d/" + name)) == FloppyTracks());
    EXPECT_EQ(NamesIn(dir.Path("d")), std::vector<std::string>{name});
}

// Run as root on another user's file: the new file has the old one's owner,
// group and mode, set-user-ID and set-group-ID bits included (which a change
// of owner after the mode would have cleared).
TEST(Files, AReplacedFileKeepsItsOwnerAndGroup) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a file to another user; keeping the owner is not tested";
    }
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), FloppyImage());
    WriteFile(dir.Path("out.st"), Previous);
    ASSERT_EQ(chown(dir.Path("out.st").c_str(), 12345, 12346), 0);
    ASSERT_EQ(chmod(dir.Path("out.st").c_str(), 06750), 0);
    const RunResult run = RunVarnolt({"in.msa", "out.st"}, {.directory = dir.path});
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat info {};
    ASSERT_EQ(stat(dir.Path("out.st").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 12345u);
    EXPECT_EQ(info.st_gid, 12346u);
    EXPECT_EQ(info.st_mode & 07777, 06750u);
    EXPECT_EQ(static_cast<std::size_t>(info.st_size), FloppyTracks().size());
}

// Whether strace (Linux's) can run programs here and make their system
// calls fail.
bool CanInjectFaults() {
#ifndef __linux__
    return false;
#endif
    return HaveProgram("strace") &&
           std::system("strace -f -qq -o /dev/null -e inject=fchmod:error=EPERM true >/dev/null 2>&1") == 0;
}

// File systems that hold no Unix modes or owners refuse to give them, each in
// its own way (FUSE FAT: ENOSYS; vfat: EPERM for bits its mount options do
// not allow; others EOPNOTSUPP), after the file was made. strace makes those
// calls fail as such a file system would: the image is written all the same,
// with the mode the file got as it was made. Only a failure to make the
// temporary file is told as that.
TEST(Files, AFileSystemThatHoldsNoModesOrOwnersStillGetsTheImage) {
    if (!CanInjectFaults()) {
        GTEST_SKIP()
            << "needs strace, allowed to trace here, to make system calls fail: apt-get install strace";
    }
    const bool root = geteuid() == 0;
    const struct {
        const char* name;
        const char* inject;     // the calls that fail, as strace's -e inject takes them
        bool replaces;          // out/out.st exists, mode 0640 (as root: of user 12345, group 12346)
        bool onlyTheOutFolder;  // the injection only for calls on out/ itself (strace -P)
        mode_t mode;            // of the finished file
        std::string err;        // empty: converted
    } cases[] = {
        {"a new file, fchmod not implemented (FUSE FAT)", "fchmod:error=ENOSYS", false, false, 0644, ""},
        {"a new file, fchmod refused (vfat)", "fchmod:error=EPERM", false, false, 0644, ""},
        {"replacing, fchmod refused (vfat)", "fchmod:error=EPERM", true, false, 0640, ""},
        {"replacing, fchmod not supported", "fchmod:error=EOPNOTSUPP", true, false, 0640, ""},
        {"replacing, fchown and fchmod not supported", "fchown,fchmod:error=EOPNOTSUPP", true, false, 0640,
         ""},
        {"replacing, fchown refused", "fchown:error=EPERM", true, false, 0640, ""},
        {"the temporary file cannot be made", "openat:error=EACCES", false, true, 0,
         "varnolt: out/: cannot create a temporary file in this folder: Permission denied\n"},
    };
    const mode_t oldMask = umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteFile(dir.Path("in.msa"), FloppyImage());
        ASSERT_EQ(mkdir(dir.Path("out").c_str(), 0755), 0);
        const std::string out = dir.Path("out/out.st");
        if (c.replaces) {
            WriteFile(out, Previous);
            ASSERT_EQ(chmod(out.c_str(), 0640), 0);
            if (root) {
                ASSERT_EQ(chown(out.c_str(), 12345, 12346), 0);
            }
        }
        // A build under AddressSanitizer cannot look for leaks in a traced
        // process; everything else it checks still holds.
        const char* const asan = std::getenv("ASAN_OPTIONS");
        std::vector<std::string> strace = {
            "strace",
            "-f",
            "-qq",
            "-o",
            "/dev/null",
            "-e",
            std::string("inject=") + c.inject,
            "-E",
            "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0"};
        if (c.onlyTheOutFolder) {
            strace.insert(strace.end(), {"-P", dir.Path("out")});
        }
        const RunResult run = RunVarnolt(
            {"in.msa", "out/out.st"}, {.directory = dir.path, .stdoutPath = "/dev/null", .wrapper = strace});
        EXPECT_EQ(run.err, c.err);
        if (!c.err.empty()) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(NamesIn(dir.Path("out")), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(ReadFile(out) == FloppyTracks());
        EXPECT_EQ(NamesIn(dir.Path("out")), std::vector<std::string>{"out.st"});
        struct stat info {};
        ASSERT_EQ(stat(out.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.mode);
        if (root && c.replaces) {
            // The owner could not be given where fchown failed.
            const bool ownerKept = std::string(c.inject).find("fchown") == std::string::npos;
            EXPECT_EQ(info.st_uid, ownerKept ? 12345u : 0u);
        }
    }
    umask(oldMask);
}

#endif

}  // namespace
}  // namespace varnolt::test
