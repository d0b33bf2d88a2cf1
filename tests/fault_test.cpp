// The program against what a user's machine really does to it: a disk that
// fills up, an input cut short anywhere, a slow pipe for input, a break into
// a conversion to a new file, a reader of standard output that goes away.
// Each test runs the built varnolt in a scratch directory.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "program/image_conversion.h"
#include "msa_builder.h"
#include "platform/platform.h"
#include "run_program.h"

namespace varnolt::test {
namespace {

#ifndef _WIN32  // on Windows only the cut inputs: the rest is POSIX's (tmpfs, FIFOs, signals)
const Bytes Previous = {'o', 'l', 'd', '\n'};

// A 720 KB floppy: 80 tracks, 2 sides, 9 sectors, each track one byte value,
// packed; 970 bytes of input for 737,280 of output.
Bytes FloppyImage() {
    Bytes image = MakeHeader(9, 1, 0, 79);
    for (std::size_t r = 0; r < 160; ++r) {
        AppendTrack(image, Bytes(4608, static_cast<std::uint8_t>(r)), true);
    }
    return image;
}

std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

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

// A disk that fills up while the image is written, that has no room for one
// more file, or that may not be written at all: status 1, the system's
// reason (for the temporary file, naming the folder it could not be made
// in), and on the disk nothing but what was there before.
TEST(DiskFull, ConversionOnAFullDiskLeavesTheDiskAsItWas) {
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
// Opens the writing end of a FIFO once varnolt has opened it for reading;
// -1 when it does not within five seconds.
int OpenFifoForWriting(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, 0);
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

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
    const sighandler_t oldPipe = signal(SIGPIPE, SIG_IGN);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ASSERT_EQ(mkfifo(dir.Path("in.msa").c_str(), 0600), 0);
        const Child child = StartVarnolt({"in.msa", "out.st"}, {.directory = dir.path});
        const int fifo = OpenFifoForWriting(dir.Path("in.msa"));
        EXPECT_GE(fifo, 0) << "varnolt did not open its input";
        for (std::size_t at = 0, n = 0; fifo >= 0 && at < c.delivered; ++n) {
            const std::size_t size = std::min(chunks[n % std::size(chunks)], c.delivered - at);
            ASSERT_EQ(write(fifo, image.data() + at, size), static_cast<ssize_t>(size));
            at += size;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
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
    const MsaHeader header{9, 1, 0, 79};
    const TrackOutcome outcome = ConvertTracks({
        .input = input,
        .inputSeekable = true,
        .output = output,
        .header = header,
        .buffers = buffers.get(),
        .inputName = "in.msa",
    });
    close(input);
    close(output);
    EXPECT_EQ(outcome.io.error, IoError::ReadFailed);
    EXPECT_EQ(outcome.io.systemError, EISDIR);
    EXPECT_EQ(outcome.io.record, 1u);
    EXPECT_EQ(outcome.record.error, RecordError::None);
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
    const Bytes previous = {'o', 'l', 'd', '\n'};
    for (const auto& c : cases) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(testing::Message() << strsignal(c.signal) << (existing ? ", existing output" : ""));
            ScratchDir dir;
            ASSERT_EQ(mkfifo(dir.Path("in.msa").c_str(), 0600), 0);
            std::vector<std::string> names = {"console.txt", "in.msa"};
            if (existing) {
                WriteFile(dir.Path("out.st"), previous);
                names.emplace_back("out.st");
            }
            const Child child = StartVarnolt({"in.msa", "out.st"},
                                             {.directory = dir.path, .stdoutPath = dir.Path("console.txt")});
            const int fifo = OpenFifoForWriting(dir.Path("in.msa"));
            ASSERT_GE(fifo, 0) << "varnolt did not open its input";
            const std::size_t half = image.size() / 2;
            ASSERT_EQ(write(fifo, image.data(), half), static_cast<ssize_t>(half));
            // Wait until the temporary file has appeared: the run is under way.
            for (int i = 0; i < 500 && dir.Names().size() <= names.size(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_EQ(dir.Names().size(), names.size() + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
                EXPECT_EQ(ReadFile(dir.Path("out.st")), previous);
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

// The ST image of FloppyImage().
Bytes FloppyTracks() {
    Bytes st;
    for (std::size_t r = 0; r < 160; ++r) {
        st.insert(st.end(), 4608, static_cast<std::uint8_t>(r));
    }
    return st;
}

// True once a hidden name (the temporary file) is in `directory`; waits up
// to five seconds for it.
bool WaitForTemporary(const std::string& directory) {
    for (int i = 0; i < 500; ++i) {
        const std::vector<std::string> names = NamesIn(directory);
        if (std::any_of(names.begin(), names.end(), [](const std::string& name) { return name[0] == '.'; })) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A run held in the middle: varnolt reads FloppyImage() from the FIFO
// in.msa in `options.directory`, which has delivered half of it, and the
// temporary file has appeared in `outputFolder`. fifo is -1 when the run
// did not get that far.
struct HeldRun {
    Child child;
    int fifo = -1;
};

HeldRun StartHeld(const std::vector<std::string>& arguments, const RunOptions& options,
                  const std::string& outputFolder) {
    HeldRun held;
    // A run that ends early must fail the test's checks, not kill the test
    // when it writes the rest.
    signal(SIGPIPE, SIG_IGN);
    if (mkfifo((options.directory + "/in.msa").c_str(), 0600) != 0) {
        return held;
    }
    held.child = StartVarnolt(arguments, options);
    const int fifo = OpenFifoForWriting(options.directory + "/in.msa");
    const Bytes image = FloppyImage();
    const std::size_t half = image.size() / 2;
    if (fifo >= 0 && write(fifo, image.data(), half) == static_cast<ssize_t>(half) &&
        WaitForTemporary(outputFolder)) {
        held.fifo = fifo;
    } else if (fifo >= 0) {
        close(fifo);
    }
    return held;
}

// Delivers the rest of the image and waits for the end of the run.
RunResult FinishHeld(HeldRun& held) {
    const Bytes image = FloppyImage();
    const std::size_t half = image.size() / 2;
    const ssize_t rest = static_cast<ssize_t>(image.size() - half);
    EXPECT_EQ(write(held.fifo, image.data() + half, image.size() - half), rest);
    close(held.fifo);
    held.fifo = -1;
    return FinishVarnolt(held.child);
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
        kill(held.child.pid, c.sent);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
// /dev/stdout >>all.st`), broken off when part of it is in the file: the
// file is cut back to what it held before the run.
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
        bool grown = false;
        for (int i = 0; i < 500 && !grown; ++i) {
            grown = ReadFile(dir.Path("all.st")).size() > Previous.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(grown) << "no part of the image came into the file";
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

// Reads a pipe to its end.
std::string ReadToEnd(const int fd) {
    std::string text;
    char chunk[4096];
    for (ssize_t got = 0; (got = read(fd, chunk, sizeof chunk)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

// Waits up to five seconds for the child to end; kills it when it does not.
RunResult FinishWithin(const Child& child, bool& ended) {
    ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        siginfo_t info{};
        ended = waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == child.pid;
        if (!ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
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
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            // A pipe with room for what comes before the commit and no more.
            ASSERT_EQ(fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
            fcntl(ends[1], F_SETFL, O_NONBLOCK);
            const std::string filler(4096 - c.before.size(), '.');
            ASSERT_EQ(write(ends[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
            fcntl(ends[1], F_SETFL, 0);
            const Child child =
                StartVarnolt({"in.msa", "out.st"}, {.directory = dir.path, .stdoutFd = ends[1]});
            close(ends[1]);
            bool inPlace = false;
            for (int i = 0; i < 500 && !inPlace; ++i) {
                inPlace = ReadFile(dir.Path("out.st")).size() == c.st.size() &&
                          dir.Names() == std::vector<std::string>{"in.msa", "out.st"};
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_TRUE(inPlace) << "the output did not come into place";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            kill(child.pid, signal);
            bool ended = false;
            const RunResult run = FinishWithin(child, ended);
            const std::string console = ReadToEnd(ends[0]);
            close(ends[0]);
            EXPECT_TRUE(ended) << "still waiting on the full pipe five seconds after the break";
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
    EXPECT_EQ(temp.substr(0, temp.size() - 6), "." + stem.substr(0, 199) + ".");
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

// Whether strace can run programs here and make their system calls fail.
bool CanInjectFaults() {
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

// An image of `records` tracks of one sector on two sides, each packed as
// one run of a value of its own (record r: r x step), and its ST image:
// many letters of console text for few bytes of input.
std::pair<Bytes, Bytes> OneSectorTracks(const std::size_t records, const std::size_t step) {
    std::pair<Bytes, Bytes> result{MakeHeader(1, 1, 0, static_cast<std::uint16_t>(records / 2 - 1)), {}};
    for (std::size_t r = 0; r < records; ++r) {
        const auto value = static_cast<std::uint8_t>(r * step);
        AppendRecord(result.first, Bytes{0xE5, value, 0x02, 0x00});
        result.second.insert(result.second.end(), 512, value);
    }
    return result;
}

// A non-blocking standard output whose reader is slow: the program waits for
// room instead of failing with EAGAIN, and every byte arrives.
TEST(NonBlocking, AStandardOutputThatIsNonBlockingIsWaitedFor) {
    constexpr std::size_t Records = 8400;  // more console text than its buffer and the pipe hold
    const auto [image, st] = OneSectorTracks(Records, 5);
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), image);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    const Child child = StartVarnolt({"in.msa", "out.st"}, {.directory = dir.path, .stdoutFd = ends[1]});
    close(ends[1]);
    std::string console;
    char chunk[512];
    for (ssize_t got = 0; (got = read(ends[0], chunk, sizeof chunk)) > 0;) {
        console.append(chunk, static_cast<std::size_t>(got));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(ends[0]);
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
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    fcntl(ends[0], F_SETFL, 0);
    Bytes data(1 << 20);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    Bytes received;
    std::thread reader([&] {
        std::uint8_t chunk[8192];
        for (ssize_t got = 0; (got = read(ends[0], chunk, sizeof chunk)) > 0;) {
            received.insert(received.end(), chunk, chunk + got);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const platform::WriteResult result = platform::WriteAll(ends[1], data);
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_EQ(result.error, 0) << std::strerror(result.error);
    EXPECT_EQ(result.size, data.size());
    EXPECT_TRUE(received == data);
}

// Standard output on a pipe whose reader has gone, from the start or after
// the first bytes: the image is still converted in full, and the failed
// console is reported at the end with status 1.
TEST(Console, StandardOutputWhoseReaderHasGone) {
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
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        // The smallest pipe: the first write of the console cannot complete
        // before the reader has read, and then has gone.
        ASSERT_EQ(fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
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

#endif

}  // namespace
}  // namespace varnolt::test
