// The program as a user meets it: usage screen, header report, refusals,
// failures of the files around it, and the console. Each test runs the built
// varnolt in a scratch directory.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "msa_builder.h"
#include "run_program.h"

namespace varnolt::test {
namespace {

const std::string Usage =
    "VARNOLT v1.0 by the varnolt developers\n"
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
    if (geteuid() != 0) {  // root may read and write anything
        WriteFile(dir.Path("locked.msa"), SmallImage());
        chmod(dir.Path("locked.msa").c_str(), 0);
        WriteFile(dir.Path("locked.st"), Previous);
        chmod(dir.Path("locked.st").c_str(), 0444);
        cases.push_back({"locked.msa", "out.st", "locked.msa: Permission denied"});
        cases.push_back({"in.msa", "locked.st", "locked.st: Permission denied"});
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

TEST(Console, FailingStandardOutputDoesNotStopTheConversion) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), SmallImage());
    struct Case {
        RunOptions options;
        std::string reason;
    };
    const Case cases[] = {
#ifndef _WIN32
        {{.directory = dir.path, .stdoutPath = "/dev/full"}, "No space left on device"},
#endif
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
    EXPECT_EQ(ReadUntil(terminal, "cu"), "cu");
    const RunResult run = FinishVarnolt(child);
    close(terminal);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "varnolt: in.msa: warning: track record 1 of 4 expands to 100 bytes, not 4608\n");
}
#endif

}  // namespace
}  // namespace varnolt::test
