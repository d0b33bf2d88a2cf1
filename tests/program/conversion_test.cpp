// Whole conversions: real images, every kind of bad record, images one after
// another on one stream, a round trip of random disks through the tests'
// encoder, and the example image read back by mtools.
#include <fcntl.h>
#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>
#endif
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "msa_builder.h"
#include "run_program.h"
#include "sha1.h"
#include "test_kit.h"

namespace varnolt::test {
namespace {

TEST(Corpus, TheTestsSha1MatchesTheStandardsExamples) {
    const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    EXPECT_EQ(Sha1Hex(text("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Sha1Hex(text("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // 56 bytes: the length no longer fits the block, so padding takes two.
    EXPECT_EQ(Sha1Hex(text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(Sha1Hex(Bytes(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Real images: each row of the corpus's table of expected conversions.
TEST(Corpus, RealImagesConvertByteExactly) {
    // VARNOLT_CORPUS_DIR: the folder of the corpus, as configured.
    const std::filesystem::path corpus = VARNOLT_CORPUS_DIR;
    std::vector<CorpusImage> table;
    if (std::string missing; !CorpusTable(table, missing)) {
        GTEST_SKIP() << missing;
    }
    int images = 0;
    for (const CorpusImage& row : table) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        const RunResult run = RunVarnolt({(corpus / "msa" / row.name).string(), dir.Path("out.st")});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        const Bytes st = ReadFile(dir.Path("out.st"));
        EXPECT_EQ(std::to_string(st.size()), row.bytes);
        EXPECT_EQ(Sha1Hex(st), row.sha1);
        ++images;
    }
    EXPECT_GT(images, 0) << "the table of expected conversions has no rows";
}

Bytes Track(const std::size_t size, const std::uint8_t value) {
    return Bytes(size, value);
}

TEST(Records, RawAndPackedRecordsAreCopiedAndExpanded) {
    ScratchDir dir;
    // Raw by length, marker bytes and all; packed; a raw track of literals.
    Bytes rawWithMarkers(4608);
    for (std::size_t i = 0; i < rawWithMarkers.size(); ++i) {
        rawWithMarkers[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 0xE5 : i);
    }
    Bytes image = MakeHeader(9, 0, 0, 2);
    AppendRecord(image, rawWithMarkers);
    AppendRecord(image, Bytes{0xE5, 0x00, 0x12, 0x00});
    AppendRecord(image, Bytes(4608, 0xE5));
    // Bytes after the last record are not read.
    image.insert(image.end(), {0xDE, 0xAD});
    WriteFile(dir.Path("in.msa"), image);
    const RunResult run = RunVarnolt({"in.msa", "out.st"}, {.directory = dir.path});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "3 tracks, 1 sides, 9 sectors per track: 13824 bytes.\nucu");
    Bytes expected = rawWithMarkers;
    const Bytes zeros = Track(4608, 0);
    expected.insert(expected.end(), zeros.begin(), zeros.end());
    const Bytes markers = Track(4608, 0xE5);
    expected.insert(expected.end(), markers.begin(), markers.end());
    EXPECT_EQ(ReadFile(dir.Path("out.st")), expected);
}

TEST(Records, PackedRecordsOfAnotherSizeAreWrittenWithAWarning) {
    ScratchDir dir;
    Bytes image = MakeHeader(9, 0, 0, 2);
    AppendRecord(image, Bytes{0xE5, 0x11, 0x00, 0x64});  // 100 bytes
    AppendRecord(image, Bytes{});                        // nothing
    AppendRecord(image, Bytes{0xE5, 0x22, 0x12, 0x00});  // a full track
    WriteFile(dir.Path("in.msa"), image);
    const RunResult run = RunVarnolt({"in.msa", "out.st"}, {.directory = dir.path});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "3 tracks, 1 sides, 9 sectors per track: 13824 bytes.\nccc");
    EXPECT_EQ(run.err,
              "varnolt: in.msa: warning: track record 1 of 3 expands to 100 bytes, not 4608\n"
              "varnolt: in.msa: warning: track record 2 of 3 expands to 0 bytes, not 4608\n");
    Bytes expected = Track(100, 0x11);
    const Bytes full = Track(4608, 0x22);
    expected.insert(expected.end(), full.begin(), full.end());
    EXPECT_EQ(ReadFile(dir.Path("out.st")), expected);
}

struct BadRecordCase {
    const char* name;
    Bytes records;  // after a header of 9 sectors, 1 side, tracks 0-1 (2 records)
    std::string reason;
};

// Every record that cannot be converted: status 1, the record named, no
// output file and no temporary file, an existing output as it was.
TEST(Records, BadRecordsFailWithoutLeavingAnything) {
    Bytes good;
    AppendRecord(good, Bytes{0xE5, 0x00, 0x12, 0x00});
    const auto after = [&good](const Bytes& bad) {
        Bytes records = good;
        records.insert(records.end(), bad.begin(), bad.end());
        return records;
    };
    const BadRecordCase cases[] = {
        {"no records at all", {}, "track record 1 of 2 is cut short"},
        {"half a length word", after({0x00}), "track record 2 of 2 is cut short"},
        {"data cut short", after({0x00, 0x08, 0xE5, 0x00}), "track record 2 of 2 is cut short"},
        {"raw data cut short", after(Concat({0x12, 0x00}, Bytes(4607, 0))),
         "track record 2 of 2 is cut short"},
        {"length above the largest track", after({0x64, 0x01}),
         "track record 2 of 2 is 25601 bytes long, more than 25600"},
        {"run in the last three bytes", after({0x00, 0x03, 0xE5, 0x00, 0x12}),
         "track record 2 of 2 ends inside a run at byte 0"},
        {"run after literals cut short", after({0x00, 0x04, 0x01, 0x02, 0xE5, 0x07}),
         "track record 2 of 2 ends inside a run at byte 2"},
        {"expands past the largest track", after({0x00, 0x08, 0xE5, 0, 0x64, 0x00, 0xE5, 0, 0x00, 0x01}),
         "track record 2 of 2 expands to more than 25600 bytes"},
    };
    for (const BadRecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool existing : {false, true}) {
            ScratchDir dir;
            WriteFile(dir.Path("in.msa"), Concat(MakeHeader(9, 0, 0, 1), c.records));
            if (existing) {
                WriteFile(dir.Path("out.st"), Previous);
            }
            const RunResult run = RunVarnolt({"in.msa", "out.st"}, {.directory = dir.path});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "varnolt: in.msa: " + c.reason + "\n");
            if (existing) {
                EXPECT_EQ(ReadFile(dir.Path("out.st")), Previous);
                EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.msa", "out.st"}));
            } else {
                EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.msa"});
            }
        }
    }
}

#ifndef _WIN32  // /dev/stdin and pipes are POSIX's
// Three images and more bytes after them on one pipe, read by one varnolt
// after the other, as `cat a.msa b.msa | { varnolt /dev/stdin a.st; varnolt
// /dev/stdin b.st; }` does: each run takes its own image and not a byte
// more, so all convert exactly and what follows is still there. The third
// has many short records, so that a read from the pipe ahead of the record
// at hand takes many at once: as far as the image surely goes, and no
// further.
TEST(Streams, ImagesOneAfterAnotherOnAPipeEachConvertExactly) {
    // Raw and packed records, and a track that expands short.
    Bytes first = MakeHeader(9, 1, 0, 1);
    Bytes firstSt;
    for (std::size_t r = 0; r < 4; ++r) {
        Bytes track(4608, static_cast<std::uint8_t>(r * 40));
        for (std::size_t i = 0; i < track.size(); i += 97) {
            track[i] = static_cast<std::uint8_t>(i + r);
        }
        AppendTrack(first, track, r % 2 == 1);
        firstSt.insert(firstSt.end(), track.begin(), track.end());
    }
    Bytes second = MakeHeader(10, 0, 0, 2);
    AppendRecord(second, Bytes{0xE5, 0x11, 0x14, 0x00});
    AppendRecord(second, Bytes{0xE5, 0x22, 0x00, 0x64});
    AppendRecord(second, Bytes{0xE5, 0x33, 0x14, 0x00});
    Bytes secondSt = Concat(Concat(Bytes(5120, 0x11), Bytes(100, 0x22)), Bytes(5120, 0x33));
    Bytes third = MakeHeader(1, 1, 0, 79);
    Bytes thirdSt;
    for (std::size_t r = 0; r < 160; ++r) {
        const auto value = static_cast<std::uint8_t>(r);
        AppendRecord(third, Bytes{0xE5, value, 0x02, 0x00});
        thirdSt.insert(thirdSt.end(), 512, value);
    }
    const Bytes rest = {'r', 'e', 's', 't'};
    const Bytes stream = Concat(Concat(Concat(first, second), third), rest);

    int ends[2];
    ASSERT_TRUE(MakePipe(ends));
    ASSERT_LT(stream.size(), 65536u) << "the pipe must take the whole stream before a run starts";
    ASSERT_EQ(write(ends[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    close(ends[1]);

    ScratchDir dir;
    const RunResult a = RunVarnolt({"/dev/stdin", "a.st"}, {.directory = dir.path, .stdinFd = ends[0]});
    const RunResult b = RunVarnolt({"/dev/stdin", "b.st"}, {.directory = dir.path, .stdinFd = ends[0]});
    const RunResult c = RunVarnolt({"/dev/stdin", "c.st"}, {.directory = dir.path, .stdinFd = ends[0]});
    std::array<std::uint8_t, 16> left{};
    const ssize_t got = read(ends[0], left.data(), left.size());
    close(ends[0]);

    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, "2 tracks, 2 sides, 9 sectors per track: 18432 bytes.\nucuc");
    EXPECT_EQ(a.err, "");
    EXPECT_TRUE(ReadFile(dir.Path("a.st")) == firstSt);
    EXPECT_EQ(b.status, 2) << b.err;
    EXPECT_EQ(b.out, "3 tracks, 1 sides, 10 sectors per track: 15360 bytes.\nccc");
    EXPECT_EQ(b.err, "varnolt: /dev/stdin: warning: track record 2 of 3 expands to 100 bytes, not 5120\n");
    EXPECT_TRUE(ReadFile(dir.Path("b.st")) == secondSt);
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out, "80 tracks, 2 sides, 1 sectors per track: 81920 bytes.\n" + std::string(160, 'c'));
    EXPECT_TRUE(ReadFile(dir.Path("c.st")) == thirdSt);
    ASSERT_GE(got, 0);
    EXPECT_EQ(Bytes(left.begin(), left.begin() + got), rest);
}

// The same with a regular file on standard input, which varnolt reads
// ahead: each run takes its image from the descriptor's offset, by each of
// the names of standard input, and leaves the offset just after it. The
// second image is larger than a floppy and raw, so that its tracks are read
// straight into the output, the third a floppy with packed tracks.
TEST(Streams, ImagesOneAfterAnotherInAFileOnStandardInputEachConvertExactly) {
    Bytes large = MakeHeader(50, 1, 0, 81);  // 164 tracks of 25,600 bytes: 4.2 MB
    Bytes largeSt;
    for (std::size_t r = 0; r < 164; ++r) {
        Bytes track(25600);
        for (std::size_t i = 0; i < track.size(); ++i) {
            track[i] = static_cast<std::uint8_t>(i * 7 + r);
        }
        AppendTrack(large, track, false);
        largeSt.insert(largeSt.end(), track.begin(), track.end());
    }
    Bytes small = MakeHeader(9, 0, 0, 1);
    AppendRecord(small, Bytes{0xE5, 0x11, 0x12, 0x00});
    AppendRecord(small, Bytes{0xE5, 0x22, 0x12, 0x00});
    const Bytes smallSt = Concat(Bytes(4608, 0x11), Bytes(4608, 0x22));
    const Bytes rest = {'r', 'e', 's', 't'};
    const Bytes stream = Concat(Concat(Concat(small, large), small), rest);

    ScratchDir dir;
    WriteFile(dir.Path("all.msa"), stream);
    const int in = open(dir.Path("all.msa").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    // /proc is Linux's: elsewhere the third run takes /dev/stdin again.
    const char* const third = access("/proc/self/fd", F_OK) == 0 ? "/proc/self/fd/0" : "/dev/stdin";
    const struct {
        const char* name;
        const char* output;
        const Bytes* st;
        std::uint64_t offsetAfter;
    } runs[] = {
        {"/dev/stdin", "a.st", &smallSt, small.size()},
        {"/dev/fd/0", "b.st", &largeSt, small.size() + large.size()},
        {third, "c.st", &smallSt, stream.size() - rest.size()},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        const RunResult result = RunVarnolt({run.name, run.output}, {.directory = dir.path, .stdinFd = in});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(ReadFile(dir.Path(run.output)) == *run.st);
        EXPECT_EQ(static_cast<std::uint64_t>(lseek(in, 0, SEEK_CUR)), run.offsetAfter);
    }
    std::array<std::uint8_t, 16> left{};
    const ssize_t got = read(in, left.data(), left.size());
    close(in);
    ASSERT_GE(got, 0);
    EXPECT_EQ(Bytes(left.begin(), left.begin() + got), rest);
}

// A socket on standard input (inetd, socat, a socket unit), which no name
// can open: /dev/stdin is the descriptor itself.
TEST(Streams, ASocketOnStandardInputIsRead) {
    Bytes image = MakeHeader(9, 0, 0, 1);
    AppendRecord(image, Bytes{0xE5, 0x11, 0x12, 0x00});
    AppendTrack(image, Bytes(4608, 0x22), false);
    int ends[2];
    ASSERT_TRUE(MakeSocketPair(ends));
    ASSERT_EQ(write(ends[0], image.data(), image.size()), static_cast<ssize_t>(image.size()));
    ASSERT_EQ(shutdown(ends[0], SHUT_WR), 0);
    ScratchDir dir;
    const RunResult run = RunVarnolt({"/dev/stdin", "out.st"}, {.directory = dir.path, .stdinFd = ends[1]});
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "2 tracks, 1 sides, 9 sectors per track: 9216 bytes.\ncu");
    EXPECT_TRUE(ReadFile(dir.Path("out.st")) == Concat(Bytes(4608, 0x11), Bytes(4608, 0x22)));
}

#endif

// Random disks of every usual geometry, tracks mixing runs, marker bytes and
// noise, stored packed or raw track by track: the ST image is the disk.
TEST(RoundTrip, RandomDisksComeBackByteForByte) {
    std::mt19937 random(20261220);
    for (int disk = 0; disk < 24; ++disk) {
        const std::uint16_t sectors =
            static_cast<std::uint16_t>(std::uniform_int_distribution<int>(1, 50)(random));
        const std::uint16_t sides =
            static_cast<std::uint16_t>(std::uniform_int_distribution<int>(1, 2)(random));
        const std::uint16_t first =
            static_cast<std::uint16_t>(std::uniform_int_distribution<int>(0, 3)(random));
        const std::uint16_t last =
            static_cast<std::uint16_t>(first + std::uniform_int_distribution<int>(0, 83)(random));
        const std::size_t trackBytes = std::size_t{sectors} * 512;
        const std::size_t records = (std::size_t{last} - first + 1) * sides;
        SCOPED_TRACE(testing::Message() << "disk " << disk << ": " << sectors << " sectors, " << sides
                                        << " sides, tracks " << first << "-" << last);
        Bytes image = MakeHeader(sectors, static_cast<std::uint16_t>(sides - 1), first, last);
        Bytes st;
        std::string letters;
        for (std::size_t r = 0; r < records; ++r) {
            Bytes track;
            while (track.size() < trackBytes) {
                const std::size_t length = std::min<std::size_t>(
                    trackBytes - track.size(), std::uniform_int_distribution<std::size_t>(1, 700)(random));
                switch (random() % 4) {
                case 0:  // noise
                    for (std::size_t i = 0; i < length; ++i) {
                        track.push_back(static_cast<std::uint8_t>(random()));
                    }
                    break;
                case 1:  // marker bytes, the byte that has no literal form
                    track.insert(track.end(), std::min(length, length % 7 + 1), 0xE5);
                    break;
                default:  // a run of one value
                    track.insert(track.end(), length,
                                 static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : random()));
                }
            }
            track.resize(trackBytes);
            const std::size_t before = image.size();
            AppendTrack(image, track, random() % 5 != 0);
            letters += image.size() - before - 2 == trackBytes ? 'u' : 'c';
            st.insert(st.end(), track.begin(), track.end());
        }
        ScratchDir dir;
        WriteFile(dir.Path("in.msa"), image);
        const RunResult run = RunVarnolt({"in.msa", "out.st"}, {.directory = dir.path});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.substr(run.out.find('\n') + 1), letters);
        EXPECT_TRUE(ReadFile(dir.Path("out.st")) == st);
    }
}

// The example image that the repository ships holds a FAT12 file system;
// mtools must find its file in the converted image.
TEST(Example, ConvertedImageIsReadByMtools) {
    if (!HaveProgram("mdir")) {
        GTEST_SKIP() << "mtools is not installed (Debian package mtools)";
    }
    ScratchDir dir;
    const RunResult run =
        RunVarnolt({std::string(VARNOLT_SOURCE_DIR) + "/examples/hello.msa", dir.Path("hello.st")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(dir.Path("hello.st")).size(), 737280u);
    const ShellResult listing = RunShell("MTOOLS_SKIP_CHECK=1 mdir -i '" + dir.Path("hello.st") + "' ::");
    EXPECT_EQ(listing.status, 0) << listing.output;
    EXPECT_NE(listing.output.find("HELLO    TXT"), std::string::npos) << listing.output;
}

}  // namespace
}  // namespace varnolt::test
