// The program against what a user's machine really does to it: a disk that
// fills up, an input cut short anywhere, a slow pipe for input, a break into
// a conversion to a new file, a reader of standard output that goes away.
// Each test runs the built varnolt in a scratch directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "image_conversion.h"
#include "msa_builder.h"
#include "run_program.h"

namespace varnolt::test {
namespace {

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

// The names in a directory, sorted.
std::vector<std::string> NamesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A disk that fills up while the image is written, or that has no room for
// one more file: status 1, the system's reason, and on the disk nothing but
// what was there before.
TEST(DiskFull, ConversionOnAFullDiskLeavesTheDiskAsItWas) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a small tmpfs; the full-disk case is not tested";
    }
    const struct {
        const char* name;
        const char* options;
        bool existing;  // an earlier out.st on the disk
    } cases[] = {
        {"fills up mid-image", "size=64k", false},
        {"fills up mid-image, replacing a file", "size=64k", true},
        // The root directory and out.st take both inodes.
        {"no room for the temporary file", "size=64k,nr_inodes=2", true},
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
        EXPECT_EQ(run.err, "varnolt: disk/out.st: No space left on device\n");
        if (c.existing) {
            EXPECT_EQ(ReadFile(dir.Path("disk/out.st")), Previous);
            EXPECT_EQ(NamesIn(disk.path), std::vector<std::string>{"out.st"});
        } else {
            EXPECT_EQ(NamesIn(disk.path), std::vector<std::string>{});
        }
    }
}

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
    const TrackOutcome outcome =
        ConvertTracks({input, true, MsaHeaderSize, output, header, buffers.get(), "in.msa"});
    close(input);
    close(output);
    EXPECT_EQ(outcome.error, TrackError::ReadFailed);
    EXPECT_EQ(outcome.systemError, EISDIR);
    EXPECT_EQ(outcome.record, 1u);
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
    } cases[] = {{SIGINT, 255}, {SIGTERM, -1}, {SIGHUP, -1}};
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
            EXPECT_EQ(run.err, "");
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

// Standard output on a pipe whose reader has gone, from the start or after
// the first bytes: the image is still converted in full, and the failed
// console is reported at the end with status 1.
TEST(Console, StandardOutputWhoseReaderHasGone) {
    // More letters than the console buffer holds, so that the console is
    // written twice: once while the reader is there, once after.
    constexpr std::size_t Records = 8400;
    Bytes image = MakeHeader(1, 1, 0, Records / 2 - 1);
    Bytes st;
    for (std::size_t r = 0; r < Records; ++r) {
        const auto value = static_cast<std::uint8_t>(r * 3);
        AppendRecord(image, Bytes{0xE5, value, 0x02, 0x00});
        st.insert(st.end(), 512, value);
    }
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

}  // namespace
}  // namespace varnolt::test
