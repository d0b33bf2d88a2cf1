// An output the run was given as a descriptor (/dev/stdout, /dev/fd/N) that
// is a regular file, opened by the shell with `>`, `>>` or `1<>`: nothing
// goes into it until the image is complete, and a failure or a break leaves
// it exactly as it was, its bytes, its size and its offset, whatever
// another writer does meanwhile. POSIX's; each test runs the built varnolt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "msa_builder.h"
#include "run_program.h"
#include "test_kit.h"

namespace varnolt::test {
namespace {

// The lines 1 to `count`, as `seq` writes them.
Bytes Lines(const int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += std::to_string(i) + "\n";
    }
    return {text.begin(), text.end()};
}

// The floppy cut in the middle of its records: it fails after many tracks.
Bytes CutFloppy() {
    Bytes cut = FloppyImage();
    cut.resize(cut.size() / 2);
    return cut;
}

// A shell command in `dir` with the built program as $V; what it writes to
// standard error, unless it sends it elsewhere, is the output.
ShellResult InDir(const ScratchDir& dir, const std::string& command) {
    return RunShell("cd '" + dir.path + "' && V='" VARNOLT_EXE "' && { " + command + "; }");
}

// `seq 100000 >data.txt; varnolt cut.msa /dev/stdout 1<>data.txt`: the file
// keeps every byte, as it does for `cat cut.msa missing 1<>data.txt`.
TEST(InheritedOutput, AFailureLeavesAReadWriteFileAsItWas) {
    ScratchDir dir;
    WriteFile(dir.Path("cut.msa"), CutFloppy());
    const Bytes data = Lines(100000);
    WriteFile(dir.Path("data.txt"), data);
    const ShellResult run = InDir(dir, "$V cut.msa /dev/stdout 1<>data.txt");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("varnolt: cut.msa: "), std::string::npos) << run.output;
    EXPECT_TRUE(ReadFile(dir.Path("data.txt")) == data);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"cut.msa", "data.txt"}));
}

// A descriptor placed past the end of a 3-byte file is not grown to its
// offset by a failure.
TEST(InheritedOutput, AFailureAtAnOffsetPastTheEndDoesNotGrowTheFile) {
    ScratchDir dir;
    WriteFile(dir.Path("cut.msa"), CutFloppy());
    WriteFile(dir.Path("small"), Bytes{'a', 'b', '\n'});
    const int fd = open(dir.Path("small").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 100000, SEEK_SET), 100000);
    const RunResult run = RunVarnolt({"cut.msa", "/dev/stdout"}, {.directory = dir.path, .stdoutFd = fd});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 100000);
    close(fd);
    EXPECT_EQ(ReadFile(dir.Path("small")), (Bytes{'a', 'b', '\n'}));
}

// A break right after the header (its 10 bytes), or in the middle of the records, leaves
// the file as it was.
TEST(InheritedOutput, ABreakLeavesAReadWriteFileAsItWas) {
    const Bytes image = FloppyImage();
    for (const std::size_t delivered : {std::size_t{10}, image.size() / 2}) {
        SCOPED_TRACE(delivered);
        ScratchDir dir;
        const Bytes data = Lines(100000);
        WriteFile(dir.Path("data.txt"), data);
        ASSERT_EQ(mkfifo(dir.Path("in.msa").c_str(), 0600), 0);
        const int fd = open(dir.Path("data.txt").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        signal(SIGPIPE, SIG_IGN);
        const Child child = StartVarnolt({"in.msa", "/dev/stdout"}, {.directory = dir.path, .stdoutFd = fd});
        const int fifo = OpenFifoForWriting(dir.Path("in.msa"));
        ASSERT_GE(fifo, 0) << "varnolt did not open its input";
        ASSERT_EQ(write(fifo, image.data(), delivered), static_cast<ssize_t>(delivered));
        ASSERT_TRUE(WaitForFifoDrained(fifo));
        kill(child.pid, SIGINT);
        const RunResult run = FinishVarnolt(child);
        close(fifo);
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
        close(fd);
        EXPECT_TRUE(ReadFile(dir.Path("data.txt")) == data);
    }
}

// Runs that share one output: a failed one leaves no hole, and the next
// writer starts where it started.
TEST(InheritedOutput, AFailureInAGroupSharingOneOutputLeavesNoHole) {
    ScratchDir dir;
    WriteFile(dir.Path("a.msa"), FloppyImage());
    WriteFile(dir.Path("cut.msa"), CutFloppy());
    const ShellResult run =
        InDir(dir, "{ $V a.msa /dev/stdout; $V cut.msa /dev/stdout; echo NEXT; } >log 2>/dev/null");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(ReadFile(dir.Path("log")) == Concat(FloppyTracks(), Bytes{'N', 'E', 'X', 'T', '\n'}));
}

// With `>>`, a line that another writer appends during the run stays, after
// a failure as after a success.
TEST(InheritedOutput, AnotherWritersLineInAnAppendedFileStays) {
    for (const bool complete : {false, true}) {
        SCOPED_TRACE(complete ? "the image complete" : "the image cut short");
        ScratchDir dir;
        WriteFile(dir.Path("log"), Previous);
        ASSERT_EQ(mkfifo(dir.Path("in.msa").c_str(), 0600), 0);
        const int appending = open(dir.Path("log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(appending, 0);
        signal(SIGPIPE, SIG_IGN);
        const Child child =
            StartVarnolt({"in.msa", "/dev/stdout"}, {.directory = dir.path, .stdoutFd = appending});
        const int fifo = OpenFifoForWriting(dir.Path("in.msa"));
        ASSERT_GE(fifo, 0) << "varnolt did not open its input";
        const Bytes image = FloppyImage();
        const std::size_t half = image.size() / 2;
        ASSERT_EQ(write(fifo, image.data(), half), static_cast<ssize_t>(half));
        ASSERT_TRUE(WaitForFifoDrained(fifo));
        const Bytes line = {'L', 'I', 'N', 'E', '\n'};
        ASSERT_EQ(write(appending, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        close(appending);
        if (complete) {
            const std::size_t rest = image.size() - half;
            ASSERT_EQ(write(fifo, image.data() + half, rest), static_cast<ssize_t>(rest));
        }
        close(fifo);
        const RunResult run = FinishVarnolt(child);
        EXPECT_EQ(run.status, complete ? 0 : 1) << run.err;
        const Bytes expected = Concat(Previous, line);
        EXPECT_TRUE(ReadFile(dir.Path("log")) == (complete ? Concat(expected, FloppyTracks()) : expected));
    }
}

// A success writes the image over the start of a `1<>` file and keeps the
// rest, as cat would, leaving the offset after the image.
TEST(InheritedOutput, ASuccessWritesOverTheStartAndKeepsTheRest) {
    ScratchDir dir;
    WriteFile(dir.Path("a.msa"), FloppyImage());
    const Bytes data = Lines(200000);
    ASSERT_GT(data.size(), FloppyTracks().size());
    WriteFile(dir.Path("data.txt"), data);
    const ShellResult run = InDir(dir, "{ $V a.msa /dev/stdout 2>/dev/null; echo NEXT; } 1<>data.txt");
    EXPECT_EQ(run.status, 0) << run.output;
    Bytes expected = FloppyTracks();
    const std::string next = "NEXT\n";
    expected.insert(expected.end(), next.begin(), next.end());
    expected.insert(expected.end(), data.begin() + static_cast<std::ptrdiff_t>(expected.size()), data.end());
    EXPECT_TRUE(ReadFile(dir.Path("data.txt")) == expected);
}

// A write of the finished image that fails part way (here at a file size
// limit) puts back the bytes it overwrote, the size and the offset.
TEST(InheritedOutput, AFailedWriteOfTheImagePutsBackBytesSizeAndOffset) {
    ScratchDir dir;
    WriteFile(dir.Path("a.msa"), FloppyImage());
    const Bytes data = Lines(100000);
    WriteFile(dir.Path("data.txt"), data);
    const int fd = open(dir.Path("data.txt").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 1000, SEEK_SET), 1000);
    const RunResult run = RunVarnolt({"a.msa", "/dev/stdout"},
                                     {.directory = dir.path, .stdoutFd = fd, .fileSizeLimit = 650000});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("varnolt: /dev/stdout: File too large\n"), std::string::npos) << run.err;
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 1000);
    close(fd);
    EXPECT_TRUE(ReadFile(dir.Path("data.txt")) == data);
}

// An image above what is held in memory (here 10,240,000 bytes: 200 tracks
// of 50 sectors on two sides) goes in whole, and out again on failure.
TEST(InheritedOutput, AnImageBeyondWhatMemoryHoldsBehavesTheSame) {
    Bytes image = MakeHeader(50, 1, 0, 199);
    Bytes st;
    for (int record = 0; record < 400; ++record) {
        const auto value = static_cast<std::uint8_t>(record);
        AppendRecord(image, Bytes{0xE5, value, 0x64, 0x00});  // 25,600 bytes of `value`
        st.insert(st.end(), 25600, value);
    }
    ScratchDir dir;
    WriteFile(dir.Path("big.msa"), image);
    WriteFile(dir.Path("out.st"), Previous);
    const ShellResult appended = InDir(dir, "$V big.msa /dev/stdout >>out.st 2>/dev/null");
    EXPECT_EQ(appended.status, 0) << appended.output;
    EXPECT_TRUE(ReadFile(dir.Path("out.st")) == Concat(Previous, st));
    const Bytes data = Lines(100000);
    WriteFile(dir.Path("data.txt"), data);
    const int fd = open(dir.Path("data.txt").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const RunResult limited = RunVarnolt({"big.msa", "/dev/stdout"},
                                         {.directory = dir.path, .stdoutFd = fd, .fileSizeLimit = 9500000});
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
    close(fd);
    EXPECT_TRUE(ReadFile(dir.Path("data.txt")) == data);
}

}  // namespace
}  // namespace varnolt::test
