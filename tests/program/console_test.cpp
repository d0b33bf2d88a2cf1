// The console text and the standard streams (POSIX's; windows_streams_test.cpp has
// Windows's own): an image written to standard output is the image alone,
// refusals never go into it, a log of both streams, a standard output that
// fails or whose reader has gone, and letters shown at once on a terminal.
// Each test runs the built varnolt in a scratch directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
// openpty: <pty.h> on Linux, <libutil.h> on FreeBSD, <util.h> on macOS and
// the other BSDs.
#if __has_include(<pty.h>)
#include <pty.h>
#elif __has_include(<libutil.h>)
#include <libutil.h>
#else
#include <util.h>
#endif

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "msa_builder.h"
#include "run_program.h"
#include "test_kit.h"

namespace varnolt::test {
namespace {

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
    std::vector<const char*> outputs = {"/dev/stdout", "/dev/fd/1", "fifo", "socket"};
    if (access("/proc/self/fd", F_OK) == 0) {  // Linux's; macOS and most BSDs have no /proc
        outputs.push_back("/proc/self/fd/1");
    }
    for (const char* output : outputs) {
        SCOPED_TRACE(output);
        const bool fifo = std::string(output) == "fifo";
        const bool socket = std::string(output) == "socket";
        int ends[2] = {-1, -1};
        RunOptions options{.directory = dir.path};
        if (socket) {
            // A socket, as under inetd or socat: no name can open it.
            ASSERT_TRUE(MakeSocketPair(ends));
            options.stdoutFd = ends[1];
            output = "/dev/stdout";
        } else if (fifo) {
            // Open for reading first, so that varnolt's opens do not wait.
            ends[0] = open(dir.Path("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(ends[0], 0);
            options.stdoutPath = dir.Path("fifo");
        } else {
            ASSERT_TRUE(MakePipe(ends));
            options.stdoutFd = ends[1];
        }
        const RunResult run = RunVarnolt({"in.msa", output}, options);
        if (ends[1] >= 0) {
            close(ends[1]);
        }
        const std::string piped = ReadToEnd(ends[0]);
        close(ends[0]);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, reference.out);
        EXPECT_TRUE(Bytes(piped.begin(), piped.end()) == st)
            << "standard output held " << piped.size() << " bytes, not " << st.size();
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

TEST(Console, FailingStandardOutputDoesNotStopTheConversion) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), SmallImage());
    struct Case {
        RunOptions options;
        std::string reason;
    };
    std::vector<Case> cases = {
        {{.directory = dir.path, .closeStdout = true}, "Bad file descriptor"},
    };
    if (access("/dev/full", W_OK) == 0) {  // Linux's; macOS and the BSDs have none
        cases.push_back({{.directory = dir.path, .stdoutPath = "/dev/full"}, "No space left on device"});
    }
    for (const Case& c : cases) {
        std::filesystem::remove(dir.Path("out.st"));
        const RunResult run = RunVarnolt({"in.msa", "out.st"}, c.options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "varnolt: standard output: " + c.reason + "\n");
        EXPECT_EQ(ReadFile(dir.Path("out.st")).size(), 4u * 4608);
    }
}

// Standard output on a pipe whose reader has gone, from the start or after
// the first bytes: the image is still converted in full, and the failed
// console is reported at the end with status 1.
TEST(Console, StandardOutputWhoseReaderHasGone) {
    if (!CanSizePipes()) {
        GTEST_SKIP()
            << "no way to make a pipe of 4096 bytes here (F_SETPIPE_SZ); the reader that goes is not "
               "tested";
    }
    // More letters than the console buffer holds, so that the console is
    // written twice: once while the reader is there, once after.
    constexpr std::size_t Records = 8400;
    const auto [image, st] = OneSectorTracks(Records, 3);
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), image);
    for (const bool readFirst : {false, true}) {
        SCOPED_TRACE(readFirst ? "reader reads the first bytes, then goes" : "reader gone from the start");
        unlink(dir.Path("out.st").c_str());
        int ends[2];
        ASSERT_TRUE(MakePipe(ends));
        // The smallest pipe: the first write of the console cannot complete
        // before the reader has read, and then has gone.
        ASSERT_EQ(SizePipe(ends[1], 4096), 4096);
        if (!readFirst) {
            close(ends[0]);
        }
        const Child child = StartVarnolt({"in.msa", "out.st"}, {.directory = dir.path, .stdoutFd = ends[1]});
        close(ends[1]);
        if (readFirst) {
            char start[64] = {};
            const ssize_t got = read(ends[0], start, sizeof start);
            ASSERT_GT(got, 0);
            EXPECT_EQ(std::string(start, static_cast<std::size_t>(got)).substr(0, 12), "4200 tracks,");
            close(ends[0]);
        }
        const RunResult run = FinishVarnolt(child);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "varnolt: standard output: Broken pipe\n");
        EXPECT_TRUE(ReadFile(dir.Path("out.st")) == st);
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.msa", "out.st"}));
    }
}

// A pseudo-terminal in raw mode, so that what a run writes to `device`
// comes out at `terminal` as written; the terminal's end is closed on exec.
bool OpenRawTerminal(int& terminal, int& device) {
    if (openpty(&terminal, &device, nullptr, nullptr, nullptr) != 0) {
        return false;
    }
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    termios mode{};
    tcgetattr(device, &mode);
    cfmakeraw(&mode);
    return tcsetattr(device, TCSANOW, &mode) == 0;
}

// Reads from `fd` until `text` has come or two minutes pass (a deadline
// that only a hang reaches).
std::string ReadUntil(const int fd, const std::string& text) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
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
    ASSERT_TRUE(OpenRawTerminal(terminal, device));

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
    ASSERT_TRUE(OpenRawTerminal(terminal, device));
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

}  // namespace
}  // namespace varnolt::test
