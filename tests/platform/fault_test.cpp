// The program against what a user's machine really does to it: a disk that
// fills up, an input cut short anywhere, a slow pipe for input, a break into
// a conversion to a new file, a reader of standard output that goes away.
// Each test runs the built varnolt in a scratch directory.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#ifdef __linux__
#include <sys/mount.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "msa_builder.h"
#include "platform/platform.h"
#include "program/image_conversion.h"
#include "run_program.h"
#include "test_kit.h"

namespace varnolt::test {
namespace {

#ifndef _WIN32    // on Windows only the cut inputs: the rest is POSIX's (tmpfs, FIFOs, signals)
#ifdef __linux__  // mount(2) with tmpfs and umount2 are Linux's
// A tmpfs mounted on `directory` for as long as the object lives.
struct SmallDisk {
    SmallDisk(const std::string& directory, const std::string& options) : path(directory) {
        mkdir(path.c_str(), 0755);
        if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            error = errno;
        }
    }
    ~SmallDisk() {
        if (error == 0 && umount2(path.c_str(), 0) != 0) {
            umount2(path.c_str(), MNT_DETACH);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    std::string path;
    int error = 0;
};
#endif

// A disk that fills up while the image is written, that has no room for one
// more file, or that may not be written at all: status 1, the system's
// reason (for the temporary file, naming the folder it could not be made
// in), and on the disk nothing but what was there before.
TEST(DiskFull, ConversionOnAFullDiskLeavesTheDiskAsItWas) {
#ifndef __linux__
    GTEST_SKIP() << "a small tmpfs is mounted with Linux's mount(2); the full-disk case is not tested";
#else
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a small tmpfs; the full-disk case is not tested";
    }
    const std::string full = "varnolt: disk/out.st: No space left on device\n";
    const struct {
        const char* name;
        const char* options;
        bool existing;  // an earlier out.st on the disk
        std::string err;
    } cases[] = {
        {"fills up mid-image", "size=64k", false, full},
        {"fills up mid-image, replacing a file", "size=64k", true, full},
        // The root directory and out.st take both inodes.
        {"no room for the temporary file", "size=64k,nr_inodes=2", true,
         "varnolt: disk/: cannot create a temporary file in this folder: No space left on device\n"},
        {"a read-only disk", "size=64k,ro", false,
         "varnolt: disk/: cannot create a temporary file in this folder: Read-only file system\n"},
    };
    const Bytes image = FloppyImage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteFile(dir.Path("in.msa"), image);
        const SmallDisk disk(dir.Path("disk"), c.options);
        if (disk.error != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(disk.error)
                         << "); the full-disk case is not tested";
        }
        if (c.existing) {
            WriteFile(dir.Path("disk/out.st"), Previous);
        }
        const RunResult run = RunVarnolt({"in.msa", "disk/out.st"}, {.directory = dir.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        if (c.existing) {
            EXPECT_EQ(ReadFile(dir.Path("disk/out.st")), Previous);
            EXPECT_EQ(NamesIn(disk.path), std::vector<std::string>{"out.st"});
        } else {
            EXPECT_EQ(NamesIn(disk.path), std::vector<std::string>{});
        }
    }
#endif
}

#endif

// A small two-sided image cut at every byte: each shorter file is refused
// with the message for where it ends, and nothing is written.
TEST(CutInput, EveryPrefixOfAnImageIsRefusedAndLeavesNothing) {
    Bytes image = MakeHeader(1, 1, 0, 0);
    // Side 0: packed, literals, runs and an escaped marker byte; side 1: raw.
    Bytes side0(512, 0);
    for (std::size_t i = 0; i < 24; ++i) {
        side0[i] = static_cast<std::uint8_t>(i * 11 + 1);
    }
    side0[30] = 0xE5;
    AppendTrack(image, side0, true);
    const std::size_t firstEnd = image.size();
    Bytes side1(512);
    for (std::size_t i = 0; i < side1.size(); ++i) {
        side1[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    AppendTrack(image, side1, true);
    ASSERT_LT(firstEnd, 100u) << "side 0 should have been packed";
    ASSERT_EQ(image.size(), firstEnd + 2 + 512) << "side 1 should be raw";

    const std::string summary = "1 tracks, 2 sides, 1 sectors per track: 1024 bytes.\n";
    ScratchDir dir;
    for (std::size_t size = 0; size <= image.size(); ++size) {
#ifdef _WIN32
        // A process start each: every cut near the header, the record
        // boundary and the end, and a sample of the rest.
        if (size > 12 && (size + 3 < firstEnd || size > firstEnd + 3) && size + 4 < image.size() &&
            size % 13 != 0) {
            continue;
        }
#endif
        SCOPED_TRACE(testing::Message() << "the first " << size << " of " << image.size() << " bytes");
        WriteFile(dir.Path("in.msa"),
                  Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size)));
        const RunResult run = RunVarnolt({"in.msa", "out.st"}, {.directory = dir.path});
        std::string out;
        std::string err;
        if (size == image.size()) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, summary + "cu");
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(ReadFile(dir.Path("out.st")), Concat(side0, side1));
            break;
        }
        if (size < 2) {
            out = "in.msa: not an MSA file.\n";
        } else if (size < 10) {
            err = "header is cut short (" + std::to_string(size) + " of 10 bytes)";
        } else if (size < firstEnd) {
            out = summary;
            err = "track record 1 of 2 is cut short";
        } else {
            out = summary + "c";
            err = "track record 2 of 2 is cut short";
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, out);
        EXPECT_EQ(run.err, err.empty() ? "" : "varnolt: in.msa: " + err + "\n");
        ASSERT_EQ(dir.Names(), std::vector<std::string>{"in.msa"});
    }
}

#ifndef _WIN32
// A FIFO that hands over the image a few bytes at a time, with pauses, so
// that reads end inside the header, length words, runs and raw tracks. Given
// all of it, varnolt converts it exactly; given only part, it refuses.
TEST(SlowInput, AFifoThatDeliversSlowlyIsConvertedExactly) {
    Bytes image = MakeHeader(9, 1, 0, 1);
    Bytes st;
    for (std::size_t r = 0; r < 4; ++r) {
        Bytes track(4608, static_cast<std::uint8_t>(0xE5 * (r % 2)));
        for (std::size_t i = 0; i < track.size(); i += r < 2 ? 1 : 97) {
            track[i] = static_cast<std::uint8_t>(i * 13 + r);
        }
        AppendTrack(image, track, true);
        st.insert(st.end(), track.begin(), track.end());
    }
    const std::size_t chunks[] = {1, 2, 3, 1, 5, 7, 64, 511, 2048};
    const struct {
        const char* name;
        std::size_t delivered;
        int status;
        std::string err;
    } cases[] = {
        {"the whole image", image.size(), 0, ""},
        {"all but the last byte", image.size() - 1, 1, "varnolt: in.msa: track record 4 of 4 is cut short\n"},
    };
    const auto oldPipe = signal(SIGPIPE, SIG_IGN);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ASSERT_EQ(mkfifo(dir.Path("in.msa").c_str(), 0600), 0);
        const Child child = StartVarnolt({"in.msa", "out.st"}, {.directory = dir.path});
        const int fifo = OpenFifoForWriting(dir.Path("in.msa"));
        EXPECT_GE(fifo, 0) << "varnolt did not open its input";
        // Each piece is taken before the next is written, so that the run
        // meets reads of every length, whatever the machine's pace.
        for (std::size_t at = 0, n = 0; fifo >= 0 && at < c.delivered; ++n) {
            const std::size_t size = std::min(chunks[n % std::size(chunks)], c.delivered - at);
            ASSERT_EQ(write(fifo, image.data() + at, size), static_cast<ssize_t>(size));
            at += size;
            ASSERT_TRUE(WaitUntil([&] { return BytesInPipe(fifo) <= 0; })) << "the run stopped reading";
        }
        if (fifo >= 0) {
            close(fifo);
        }
        const RunResult run = FinishVarnolt(child);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        if (c.status == 0) {
            EXPECT_EQ(run.out, "2 tracks, 2 sides, 9 sectors per track: 18432 bytes.\nuucc");
            EXPECT_TRUE(ReadFile(dir.Path("out.st")) == st);
        } else {
            EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.msa"});
        }
    }
    signal(SIGPIPE, oldPipe);
}

// An input whose reads fail, as on a disk with bad sectors: /proc/self/mem
// read from offset 0 is unmapped memory, and the read fails with EIO.
TEST(ReadError, AnInputWhoseReadsFailIsReportedAndLeavesNothing) {
    if (access("/proc/self/mem", R_OK) != 0) {
        GTEST_SKIP() << "no /proc/self/mem to read from; the failing-read case is not tested";
    }
    ScratchDir dir;
    const RunResult run = RunVarnolt({"/proc/self/mem", "out.st"}, {.directory = dir.path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "varnolt: /proc/self/mem: Input/output error\n");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

// The same in the record loop, after a good header: a read of a directory
// fails with EISDIR. The loop stops at that record with the system's reason.
TEST(ReadError, TheRecordLoopStopsAtAFailedReadWithTheSystemsReason) {
    ScratchDir dir;
    const int input = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int output = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    ASSERT_GE(output, 0);
    const auto buffers = std::make_unique<TrackBuffers>();
    const varnolt_header header{9, 1, 0, 79};
    const TrackOutcome outcome = ConvertTracks({
        .input = input,
        .inputSeekable = true,
        .output = {.handle = output},
        .header = header,
        .buffers = buffers.get(),
    });
    close(input);
    close(output);
    EXPECT_EQ(outcome.io.error, IoError::ReadFailed);
    EXPECT_EQ(outcome.io.systemError, EISDIR);
    EXPECT_EQ(outcome.io.record, 1u);
    EXPECT_EQ(outcome.record.error, VARNOLT_OK);
    EXPECT_EQ(outcome.bytesWritten, 0u);
    EXPECT_EQ(DescribeTrackFailure(outcome), "Is a directory");
}

// A conversion held in the middle by a FIFO input that has delivered half
// the image; then a signal. Each break removes the temporary file and leaves
// the output as it was: not there, or an existing file unchanged.
TEST(Break, SignalsEndTheRunAndLeaveTheOutputAsItWas) {
    const struct {
        int signal;
        int status;  // for SIGINT; the others end the process by the signal
    } cases[] = {{SIGINT, 255}, {SIGTERM, -1}, {SIGHUP, -1}, {SIGQUIT, -1}};
    const Bytes image = FloppyImage();
    for (const auto& c : cases) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(testing::Message() << strsignal(c.signal) << (existing ? ", existing output" : ""));
            ScratchDir dir;
            ASSERT_EQ(mkfifo(dir.Path("in.msa").c_str(), 0600), 0);
            std::vector<std::string> names = {"console.txt", "in.msa"};
            if (existing) {
                WriteFile(dir.Path("out.st"), Previous);
                names.emplace_back("out.st");
            }
            const Child child = StartVarnolt({"in.msa", "out.st"},
                                             {.directory = dir.path, .stdoutPath = dir.Path("console.txt")});
            const int fifo = OpenFifoForWriting(dir.Path("in.msa"));
            ASSERT_GE(fifo, 0) << "varnolt did not open its input";
            const std::size_t half = image.size() / 2;
            ASSERT_EQ(write(fifo, image.data(), half), static_cast<ssize_t>(half));
            // Wait until the run is under way and has converted records: the
            // temporary file has grown, and the run waits for more input.
            const bool converting = WaitUntil([&] {
                const std::vector<std::string> now = dir.Names();
                std::error_code gone;
                return now.size() == names.size() + 1 && now[0][0] == '.' &&
                       std::filesystem::file_size(dir.Path(now[0]), gone) > 0 && !gone && Blocked(child.pid);
            });
            ASSERT_TRUE(converting) << "the run did not convert the half of the image it was given";
            kill(child.pid, c.signal);
            const RunResult run = FinishVarnolt(child);
            close(fifo);
            if (c.status >= 0) {
                EXPECT_EQ(run.status, c.status);
            } else {
                EXPECT_EQ(run.signal, c.signal);
            }
#ifdef VARNOLT_UNDER_QEMU
            // qemu-user says itself that a signal which dumps core ended the
            // program it runs; the kernel writes nothing.
            const std::string qemuSays =
                c.signal == SIGQUIT ? "qemu: uncaught target signal 3 (Quit) - core dumped\n" : "";
            EXPECT_EQ(run.err, qemuSays);
#else
            EXPECT_EQ(run.err, "");
#endif
            EXPECT_EQ(dir.Names(), names);
            if (existing) {
                EXPECT_EQ(ReadFile(dir.Path("out.st")), Previous);
            }
            // What was accepted for the console is written out: the summary
            // and a letter for each record done, up to the one varnolt waits in.
            const std::string console = Text(ReadFile(dir.Path("console.txt")));
            const std::string summary = "80 tracks, 2 sides, 9 sectors per track: 737280 bytes.\n";
            ASSERT_EQ(console.substr(0, summary.size()), summary);
            const std::string letters = console.substr(summary.size());
            EXPECT_GT(letters.size(), 0u);
            EXPECT_LT(letters.size(), 160u);
            EXPECT_EQ(letters.find_first_not_of('c'), std::string::npos) << letters;
        }
    }
}

// A signal that was ignored when varnolt started (nohup, a background job
// of a script) passes it by: the run goes on to the end. The signals not
// ignored still break it.
TEST(Break, SignalsIgnoredAtStartStayIgnored) {
    const struct {
        int ignored;
        int sent;
        bool completes;
    } cases[] = {
        {SIGINT, SIGINT, true},   {SIGTERM, SIGTERM, true}, {SIGHUP, SIGHUP, true},
        {SIGQUIT, SIGQUIT, true}, {SIGINT, SIGTERM, false}, {SIGHUP, SIGINT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << strsignal(c.ignored) << " ignored, " << strsignal(c.sent) << " sent");
        ScratchDir dir;
        HeldRun held = StartHeld(
            {"in.msa", "out.st"},
            {.directory = dir.path, .stdoutPath = "/dev/null", .ignoredSignals = {c.ignored}}, dir.path);
        ASSERT_GE(held.fifo, 0) << "the run did not get under way";
        // A signal that is ignored is dropped when sent; one that is not is
        // handled before the run reads again, so before the rest comes.
        kill(held.child.pid, c.sent);
        if (!c.completes) {
            const RunResult run = FinishVarnolt(held.child);
            close(held.fifo);
            if (c.sent == SIGINT) {
                EXPECT_EQ(run.status, 255);
            } else {
                EXPECT_EQ(run.signal, c.sent);
            }
            EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.msa"});
            continue;
        }
        const RunResult run = FinishHeld(held);
        EXPECT_EQ(run.status, 0) << "ended by signal " << run.signal;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(ReadFile(dir.Path("out.st")) == FloppyTracks());
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.msa", "out.st"}));
    }
}

// The image written to a file on standard output (`varnolt in.msa
// /dev/stdout >>all.st`), broken off when half of the input is read: the
// file holds what it held before the run.
TEST(Break, ABreakCutsAFileOnStandardOutputBackToWhatItHeld) {
    for (const int sent : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sent));
        ScratchDir dir;
        WriteFile(dir.Path("all.st"), Previous);
        const int appending = open(dir.Path("all.st").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(appending, 0);
        ASSERT_EQ(mkfifo(dir.Path("in.msa").c_str(), 0600), 0);
        signal(SIGPIPE, SIG_IGN);
        const Child child =
            StartVarnolt({"in.msa", "/dev/stdout"}, {.directory = dir.path, .stdoutFd = appending});
        close(appending);
        const int fifo = OpenFifoForWriting(dir.Path("in.msa"));
        ASSERT_GE(fifo, 0) << "varnolt did not open its input";
        const Bytes image = FloppyImage();
        const std::size_t half = image.size() / 2;
        ASSERT_EQ(write(fifo, image.data(), half), static_cast<ssize_t>(half));
        ASSERT_TRUE(WaitForFifoDrained(fifo)) << "varnolt did not read its input";
        kill(child.pid, sent);
        const RunResult run = FinishVarnolt(child);
        close(fifo);
        if (sent == SIGINT) {
            EXPECT_EQ(run.status, 255);
        } else {
            EXPECT_EQ(run.signal, sent);
        }
        EXPECT_EQ(ReadFile(dir.Path("all.st")), Previous);
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"all.st", "in.msa"}));
    }
}

// A file size limit (ulimit -f) below the image: the write fails with EFBIG
// instead of SIGXFSZ killing the run; status 1, the reason, nothing left.
TEST(FileSizeLimit, AnImageAboveTheLimitFailsAndLeavesTheOutputAsItWas) {
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "replacing a file" : "a new file");
        ScratchDir dir;
        WriteFile(dir.Path("in.msa"), FloppyImage());
        std::vector<std::string> names = {"in.msa"};
        if (existing) {
            WriteFile(dir.Path("out.st"), Previous);
            names.emplace_back("out.st");
        }
        const RunResult run =
            RunVarnolt({"in.msa", "out.st"}, {.directory = dir.path, .fileSizeLimit = 64 * 1024});
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "varnolt: out.st: File too large\n");
        EXPECT_EQ(dir.Names(), names);
        if (existing) {
            EXPECT_EQ(ReadFile(dir.Path("out.st")), Previous);
        }
    }
}

// Waits for the child to end as WaitUntil does; kills it when it does not.
RunResult FinishWithin(const Child& child, bool& ended) {
    ended = WaitUntil([&] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == child.pid;
    });
    if (!ended) {
        kill(child.pid, SIGKILL);
    }
    return FinishVarnolt(child);
}

// Once the output is in place, a break ends the run at once with the status
// it has earned: the run is held after the rename, writing its last console
// text to a full pipe that nobody reads, when the signal comes. The text
// waiting there is given up; the output stands.
TEST(Break, ABreakAfterTheOutputIsInPlaceEndsTheRunWithItsStatus) {
    if (!CanSizePipes()) {
        GTEST_SKIP()
            << "no way to make a pipe of 4096 bytes here (F_SETPIPE_SZ); the full pipe is not tested";
    }
    Bytes image = MakeHeader(9, 0, 0, 3);
    Bytes st;
    for (std::size_t r = 0; r < 4; ++r) {
        const Bytes track(4608, static_cast<std::uint8_t>(r + 1));
        AppendTrack(image, track, true);
        st.insert(st.end(), track.begin(), track.end());
    }
    // Record 2 expands to 100 bytes: status 2. Its warning writes out the
    // console text so far (the summary and two letters) before the commit;
    // the last two letters wait after it.
    Bytes shortImage = MakeHeader(9, 0, 0, 3);
    AppendRecord(shortImage, Bytes{0xE5, 0x11, 0x12, 0x00});
    AppendRecord(shortImage, Bytes{0xE5, 0x22, 0x00, 0x64});
    AppendRecord(shortImage, Bytes{0xE5, 0x33, 0x12, 0x00});
    AppendRecord(shortImage, Bytes{0xE5, 0x44, 0x12, 0x00});
    const Bytes shortSt =
        Concat(Concat(Bytes(4608, 0x11), Bytes(100, 0x22)), Concat(Bytes(4608, 0x33), Bytes(4608, 0x44)));
    const std::string summary = "4 tracks, 1 sides, 9 sectors per track: 18432 bytes.\n";
    const struct {
        const char* name;
        Bytes image;
        Bytes st;
        int status;
        std::string before;  // console text written out before the commit
        std::string err;
    } cases[] = {
        {"converted", image, st, 0, "", ""},
        {"a short track", shortImage, shortSt, 2, summary + "cc",
         "varnolt: in.msa: warning: track record 2 of 4 expands to 100 bytes, not 4608\n"},
    };
    for (const auto& c : cases) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << strsignal(signal));
            ScratchDir dir;
            WriteFile(dir.Path("in.msa"), c.image);
            WriteFile(dir.Path("out.st"), Previous);
            int ends[2];
            ASSERT_TRUE(MakePipe(ends));
            // A pipe with room for what comes before the commit and no more.
            ASSERT_EQ(SizePipe(ends[1], 4096), 4096);
            fcntl(ends[1], F_SETFL, O_NONBLOCK);
            const std::string filler(4096 - c.before.size(), '.');
            ASSERT_EQ(write(ends[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
            fcntl(ends[1], F_SETFL, 0);
            const Child child =
                StartVarnolt({"in.msa", "out.st"}, {.directory = dir.path, .stdoutFd = ends[1]});
            close(ends[1]);
            const bool inPlace = WaitUntil([&] {
                return ReadFile(dir.Path("out.st")).size() == c.st.size() &&
                       dir.Names() == std::vector<std::string>{"in.msa", "out.st"};
            });
            ASSERT_TRUE(inPlace) << "the output did not come into place";
            // The pipe is full: the run is held once it waits for room.
            ASSERT_TRUE(WaitUntil([&] { return Blocked(child.pid); }))
                << "the run was not held on the full pipe";
            kill(child.pid, signal);
            bool ended = false;
            const RunResult run = FinishWithin(child, ended);
            const std::string console = ReadToEnd(ends[0]);
            close(ends[0]);
            EXPECT_TRUE(ended) << "still waiting on the full pipe two minutes after the break";
            EXPECT_EQ(run.signal, 0);
            EXPECT_EQ(run.status, c.status);
            EXPECT_EQ(run.err, c.err);
            EXPECT_EQ(console, filler + c.before);
            EXPECT_TRUE(ReadFile(dir.Path("out.st")) == c.st);
            EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.msa", "out.st"}));
        }
    }
}

// The output's folder is renamed while the run is under way: the run ends
// (or cleans up after a break) in the folder wherever it went.
TEST(Folder, AFolderRenamedDuringTheRunIsFollowed) {
    for (const bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "broken off by SIGTERM, replacing a file" : "run to the end");
        ScratchDir dir;
        ASSERT_EQ(mkdir(dir.Path("d").c_str(), 0755), 0);
        if (broken) {
            WriteFile(dir.Path("d/out.st"), Previous);
        }
        HeldRun held = StartHeld({"in.msa", "d/out.st"}, {.directory = dir.path, .stdoutPath = "/dev/null"},
                                 dir.Path("d"));
        ASSERT_GE(held.fifo, 0) << "the run did not get under way";
        ASSERT_EQ(rename(dir.Path("d").c_str(), dir.Path("moved").c_str()), 0);
        if (broken) {
            kill(held.child.pid, SIGTERM);
            const RunResult run = FinishVarnolt(held.child);
            close(held.fifo);
            EXPECT_EQ(run.signal, SIGTERM);
            EXPECT_EQ(ReadFile(dir.Path("moved/out.st")), Previous);
        } else {
            const RunResult run = FinishHeld(held);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(ReadFile(dir.Path("moved/out.st")) == FloppyTracks());
        }
        EXPECT_EQ(NamesIn(dir.Path("moved")), std::vector<std::string>{"out.st"});
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.msa", "moved"}));
    }
}

// Waits until the writer `writer` of the pipe whose reading end is `fd`
// waits for room in it, or has closed it; false when neither comes.
bool WaitForWriter(const int fd, const pid_t writer) {
    return WaitUntil([&] {
        pollfd ready{fd, POLLIN, 0};
        return (BytesInPipe(fd) > 0 && Blocked(writer)) ||
               (poll(&ready, 1, 0) == 1 && (ready.revents & POLLHUP) != 0);
    });
}

// A non-blocking standard output whose reader is slow: the program waits for
// room instead of failing with EAGAIN, and every byte arrives.
TEST(NonBlocking, AStandardOutputThatIsNonBlockingIsWaitedFor) {
    if (!CanSizePipes()) {
        GTEST_SKIP()
            << "no way to make a pipe of 4096 bytes here (F_SETPIPE_SZ); the slow reader is not tested";
    }
    constexpr std::size_t Records = 8400;  // more console text than its buffer and the pipe hold
    const auto [image, st] = OneSectorTracks(Records, 5);
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), image);
    int ends[2];
    ASSERT_TRUE(MakePipe(ends));
    ASSERT_EQ(SizePipe(ends[1], 4096), 4096);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    const Child child = StartVarnolt({"in.msa", "out.st"}, {.directory = dir.path, .stdoutFd = ends[1]});
    close(ends[1]);
    // A slow reader: it reads only once the run waits for room (or has
    // ended), so the run meets a full pipe again and again.
    // Should a wait fail, the rest is read at once, so that nothing hangs.
    std::string console;
    char chunk[512];
    bool waited = true;
    for (;;) {
        waited = waited && WaitForWriter(ends[0], child.pid);
        const ssize_t got = read(ends[0], chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        console.append(chunk, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    EXPECT_TRUE(waited) << "the run was never seen waiting for room in the pipe";
    const RunResult run = FinishVarnolt(child);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(console,
              "4200 tracks, 2 sides, 1 sectors per track: 4300800 bytes.\n" + std::string(Records, 'c'));
    EXPECT_TRUE(ReadFile(dir.Path("out.st")) == st);
}

// The same for the output itself: WriteAll on a non-blocking pipe with a
// slow reader writes everything, in order.
TEST(NonBlocking, WriteAllWaitsForRoomInANonBlockingPipe) {
    int ends[2];
    ASSERT_TRUE(MakePipe(ends));
    ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    Bytes data(1 << 20);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    // A slow reader, as above: this process's main thread is the writer.
    Bytes received;
    bool waited = true;
    std::thread reader([&] {
        std::uint8_t chunk[8192];
        for (;;) {
            waited = waited && WaitForWriter(ends[0], getpid());
            const ssize_t got = read(ends[0], chunk, sizeof chunk);
            if (got <= 0) {
                break;
            }
            received.insert(received.end(), chunk, chunk + got);
        }
    });
    const platform::WriteResult result = platform::WriteAll(ends[1], data);
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_TRUE(waited) << "WriteAll was never seen waiting for room in the pipe";
    EXPECT_EQ(result.error, 0) << std::strerror(result.error);
    EXPECT_EQ(result.size, data.size());
    EXPECT_TRUE(received == data);
}

#endif

}  // namespace
}  // namespace varnolt::test
