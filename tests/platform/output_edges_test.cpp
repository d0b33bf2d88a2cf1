// The output at its edges, as an adversarial user meets it on POSIX: a name
// decided by what it resolves to, whatever its spelling or links; a closed
// stream refused; a name taken while the run converts judged again; the
// console text kept out of a terminal that is the output. Each test runs
// the built varnolt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#if __has_include(<pty.h>)
#include <pty.h>
#elif __has_include(<libutil.h>)
#include <libutil.h>
#else
#include <util.h>
#endif

#include <string>
#include <vector>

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

// The ST image of SmallImage(), as the program writes it to a new file.
Bytes SmallTracks(const ScratchDir& dir) {
    EXPECT_EQ(RunVarnolt({"in.msa", "reference.st"}, {.directory = dir.path}).status, 0);
    const Bytes st = ReadFile(dir.Path("reference.st"));
    std::filesystem::remove(dir.Path("reference.st"));
    return st;
}

// A link to a FIFO or file that another user planted in a sticky folder
// that its group may write to is refused as the planted name itself is:
// the rule is applied at the folder the name finally resolves into. Root
// runs it (the kernel's protected_fifos and protected_regular hold for
// root too); a reader waits on the FIFO, so that a run that opened it
// would end 0.
TEST(OutputEdges, ALinkToAnotherUsersFileInASharedStickyFolderIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to plant a file of another user";
    }
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "regular file");
        ScratchDir dir;
        WriteFile(dir.Path("in.msa"), SmallImage());
        ASSERT_EQ(mkdir(dir.Path("grp").c_str(), 0770), 0);
        ASSERT_EQ(chmod(dir.Path("grp").c_str(), 01770), 0);
        const std::string planted = dir.Path("grp/p.st");
        if (fifo) {
            ASSERT_EQ(mkfifo(planted.c_str(), 0666), 0);
        } else {
            WriteFile(planted, Previous);
        }
        ASSERT_EQ(chown(planted.c_str(), 12345, 12345), 0);
        ASSERT_EQ(symlink("grp/p.st", dir.Path("link").c_str()), 0);
        const int reader = fifo ? open(planted.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        const RunResult run = RunVarnolt({"in.msa", "link"}, {.directory = dir.path});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err, "varnolt: link: Permission denied\n");
        if (fifo) {
            EXPECT_EQ(ReadToEnd(reader), "");
            close(reader);
        } else {
            EXPECT_TRUE(ReadFile(planted) == Previous);
        }
    }
}

// Every spelling of standard output names the descriptor the shell opened
// with `>>`, which gets the image after what it held; none of them replaces
// the file by rename.
TEST(OutputEdges, EverySpellingOfAnInheritedDescriptorIsThatDescriptor) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), SmallImage());
    const Bytes st = SmallTracks(dir);
    Bytes expected = Previous;
    expected.insert(expected.end(), st.begin(), st.end());
    for (const std::string name : {"//dev/stdout", "/dev/./stdout", "/dev/fd//1", "/proc/thread-self/fd/1",
                                   "/proc/self/fd/../fd/1", "/proc/$$/fd/1", "/dev/fd/./1"}) {
        SCOPED_TRACE(name);
        WriteFile(dir.Path("log"), Previous);
        // exec: $$ is the run's own number.
        const ShellResult run = InDir(dir, "V=\"$V\" sh -c 'exec \"$V\" in.msa " + name + "' >> log");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(ReadFile(dir.Path("log")) == expected) << ReadFile(dir.Path("log")).size() << " bytes";
    }
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.msa", "log"}));
}

// A standard stream closed at the start, named as the output, is refused as
// a closed standard input is, whatever its spelling; for standard output
// the message names the output, not the console.
TEST(OutputEdges, AClosedStandardStreamNamedAsTheOutputIsRefused) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), SmallImage());
    for (const std::string name : {"/dev/stderr", "/dev/fd/2", "/proc/self/fd/2"}) {
        SCOPED_TRACE(name);
        const ShellResult run = InDir(dir, "$V in.msa " + name + " 2>&- >/dev/null; echo \"status $?\"");
        EXPECT_EQ(run.output, "status 1\n");
    }
    const ShellResult out = InDir(dir, "$V in.msa /dev/stdout >&-");
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.output,
              "2 tracks, 2 sides, 9 sectors per track: 18432 bytes.\n"
              "varnolt: /dev/stdout: Bad file descriptor\n");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.msa"}));
}

// A raw terminal that is standard output and the output gets the image
// alone; the console text goes to standard error.
TEST(OutputEdges, ATerminalThatIsTheOutputGetsTheImageAlone) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), SmallImage());
    const Bytes st = SmallTracks(dir);
    int terminal = -1;
    int device = -1;
    ASSERT_EQ(openpty(&terminal, &device, nullptr, nullptr, nullptr), 0);
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    termios mode{};
    tcgetattr(device, &mode);
    cfmakeraw(&mode);
    ASSERT_EQ(tcsetattr(device, TCSANOW, &mode), 0);
    const Child child = StartVarnolt({"in.msa", "/dev/stdout"}, {.directory = dir.path, .stdoutFd = device});
    close(device);
    std::string shown;
    for (;;) {
        char chunk[4096];
        const ssize_t got = read(terminal, chunk, sizeof chunk);
        if (got <= 0) {
            break;  // EIO once the run has ended and no one holds the terminal
        }
        shown.append(chunk, static_cast<std::size_t>(got));
    }
    close(terminal);
    const RunResult run = FinishVarnolt(child);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Bytes(shown.begin(), shown.end()) == st) << shown.size() << " bytes, not " << st.size();
    EXPECT_EQ(run.err, "2 tracks, 2 sides, 9 sectors per track: 18432 bytes.\ncccc");
}

// What is put at a new output's name, or in an old one's place, while the
// run converts is judged as at the start: an MSA image, a link or a folder
// is never replaced, a plain file is.
TEST(OutputEdges, ANameTakenDuringTheRunIsJudgedAgain) {
    enum class Put { MsaImage, Link, Folder, PlainFile };
    struct Case {
        const char* what;
        bool existed;  // the output was there at the start
        Put put;
        int status;
        const char* err;
    };
    const std::vector<Case> cases = {
        {"an MSA image at a new name", false, Put::MsaImage, 1,
         "varnolt: d/new.st: is an MSA image; not replaced\n"},
        {"a link at a new name", false, Put::Link, 1, "varnolt: d/new.st: File exists\n"},
        {"a folder at a new name", false, Put::Folder, 1, "varnolt: d/new.st: File exists\n"},
        {"a plain file at a new name", false, Put::PlainFile, 0, ""},
        {"an MSA image in an old one's place", true, Put::MsaImage, 1,
         "varnolt: d/new.st: is an MSA image; not replaced\n"},
        {"a plain file in an old one's place", true, Put::PlainFile, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        ASSERT_EQ(mkdir(dir.Path("d").c_str(), 0755), 0);
        WriteFile(dir.Path("victim"), Previous);
        if (c.existed) {
            WriteFile(dir.Path("d/new.st"), Previous);
        }
        HeldRun held = StartHeld({"in.msa", "d/new.st"}, {.directory = dir.path, .stdoutPath = "/dev/null"},
                                 dir.Path("d"));
        ASSERT_GE(held.fifo, 0) << "the run did not get under way";
        const std::string target = dir.Path("d/new.st");
        const std::string put = dir.Path("put");
        switch (c.put) {
        case Put::MsaImage:
            WriteFile(put, SmallImage());
            break;
        case Put::PlainFile:
            WriteFile(put, Previous);
            break;
        case Put::Link:
            ASSERT_EQ(symlink("../victim", put.c_str()), 0);
            break;
        case Put::Folder:
            ASSERT_EQ(mkdir(put.c_str(), 0755), 0);
            break;
        }
        ASSERT_EQ(rename(put.c_str(), target.c_str()), 0);
        const RunResult run = FinishHeld(held);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_TRUE(ReadFile(dir.Path("victim")) == Previous);
        switch (c.put) {
        case Put::MsaImage:
            EXPECT_TRUE(ReadFile(target) == SmallImage());
            break;
        case Put::PlainFile:
            EXPECT_TRUE(ReadFile(target) == FloppyTracks());
            break;
        case Put::Link:
        case Put::Folder:
            break;
        }
        EXPECT_EQ(NamesIn(dir.Path("d")), std::vector<std::string>{"new.st"});
    }
}

// A keyboard break in the first instants of a run, here as it sets itself
// up (strace sends it at the run's first umask), ends it with 255 as any
// later break does.
TEST(OutputEdges, ABreakInTheFirstInstantsEndsWith255) {
    if (!HaveProgram("strace")) {
        GTEST_SKIP() << "needs strace: apt-get install strace";
    }
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), SmallImage());
    const RunResult run =
        RunVarnolt({"in.msa", "out.st"}, {.directory = dir.path,
                                          .wrapper = {"strace", "-qq", "-o", "/dev/null", "-e", "trace=umask",
                                                      "-e", "inject=umask:signal=SIGINT"}});
    if (run.status == 127 || run.err.find("strace:") != std::string::npos) {
        GTEST_SKIP() << "strace cannot trace here: " << run.err;
    }
    EXPECT_EQ(run.status, 255) << "signal " << run.signal;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.msa"});
}

}  // namespace
}  // namespace varnolt::test
