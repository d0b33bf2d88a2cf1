// The program's loop around the record loop (ConvertTracks) reading a real
// file, with read pieces that end its reads at every byte of the records,
// and the same image cut short at every byte. Through the platform layer, so on every system.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msa_builder.h"
#include "platform/platform.h"
#include "program/image_conversion.h"
#include "run_program.h"

namespace varnolt {
namespace {

using test::AppendRecord;
using test::Bytes;
using test::Concat;
using test::RunMarker;

// The sizes of the format, as varnolt.h gives them.
constexpr std::size_t MsaHeaderSize = VARNOLT_HEADER_BYTES;
constexpr std::size_t RecordLengthSize = VARNOLT_RECORD_LENGTH_BYTES;

// An image of one-sector tracks (512-byte raw records) where raw records
// follow raw ones, a packed one and a short packed one, and bytes follow
// the last record.
struct MixedImage {
    Bytes msa;
    Bytes st;
    std::vector<std::size_t> recordEnds;  // file offset after each record
    std::vector<std::size_t> trackEnds;   // ST offset after each track
    std::vector<char> letters;
};

MixedImage MakeMixed() {
    MixedImage image;
    const struct {
        bool raw;
        std::uint8_t seed;
        std::size_t size;  // of the track
    } records[] = {
        {true, 1, 512},  {true, 2, 512}, {false, 3, 512}, {true, 4, 512},
        {false, 5, 100}, {true, 6, 512}, {true, 7, 512},
    };
    image.msa = test::MakeHeader(1, 0, 0, static_cast<std::uint16_t>(std::size(records) - 1));
    for (const auto& r : records) {
        Bytes track(r.size);
        for (std::size_t i = 0; i < track.size(); ++i) {
            // Marker bytes and all: a raw record is copied whatever it holds.
            track[i] = static_cast<std::uint8_t>(i % 9 == 0 ? RunMarker : i * 31 + r.seed);
        }
        if (r.raw) {
            AppendRecord(image.msa, track);
        } else {
            // A run for all of it: the packed record is 4 bytes.
            track.assign(r.size, r.seed);
            AppendRecord(image.msa, Bytes{RunMarker, r.seed, static_cast<std::uint8_t>(r.size >> 8),
                                          static_cast<std::uint8_t>(r.size)});
        }
        image.st = Concat(image.st, track);
        image.recordEnds.push_back(image.msa.size());
        image.trackEnds.push_back(image.st.size());
        image.letters.push_back(r.raw ? 'u' : 'c');
    }
    image.msa = Concat(image.msa, Bytes{0x02, 0x00, 0xAA, 0xBB});  // not a record: after the last one
    return image;
}

struct Converted {
    TrackOutcome outcome;
    Bytes st;  // the output, when it was a file
};

// Converts the image in `inputPath` to `outputPath` as varnolt does, with
// the pieces given; the output's bytes when it is a file and the conversion
// succeeded.
Converted Convert(const std::string& inputPath, const std::string& outputPath, const IoSizes& pieces,
                  TrackBuffers& buffers) {
    Converted converted;
    platform::InputFile input;
    EXPECT_EQ(platform::OpenInput(inputPath.c_str(), input), 0);
    std::array<std::uint8_t, MsaHeaderSize> headerBytes{};
    EXPECT_EQ(platform::ReadFully(input.handle, headerBytes).size, MsaHeaderSize);
    varnolt_header header{};
    EXPECT_EQ(varnolt_parse_header(headerBytes.data(), headerBytes.size(), &header).error, VARNOLT_OK);
    platform::OutputFile output;
    EXPECT_EQ(platform::PrepareOutput(outputPath.c_str(), output), 0);
    if (platform::MadeBeside(output)) {
        EXPECT_EQ(platform::CreateTemporary(output), 0);
    }
    converted.outcome = ConvertTracks({
        .input = input.handle,
        .inputSeekable = input.seekable,
        .output = platform::SinkOf(output),
        .header = header,
        .buffers = &buffers,
        .ioSizes = pieces,
    });
    platform::CloseInput(input);
    if (ConversionFailed(converted.outcome) || !platform::MadeBeside(output)) {
        platform::DiscardOutput(output);
        return converted;
    }
    EXPECT_EQ(platform::CommitOutput(output), 0);
    converted.st = test::ReadFile(outputPath);
    return converted;
}

// Read pieces of every size from 1 byte to past a record (and some up to
// past two) put the end of the first read, and of each read ahead after it,
// at every byte of a length word or a record; write pieces of odd sizes and
// of varnolt's own. Every way gives the same image.
TEST(TrackReading, EveryReadSizeGivesTheSameImage) {
    const MixedImage image = MakeMixed();
    test::ScratchDir dir;
    const std::string in = dir.Path("in.msa");
    test::WriteFile(in, image.msa);
    const auto buffers = std::make_unique_for_overwrite<TrackBuffers>();
    const std::size_t writes[] = {1, 513, 4096, SmallWriteBytes, WriteChunkBytes};
    for (std::size_t read = 1; read <= 1100; read += read < 600 ? 1 : 7) {
        const IoSizes pieces{read, writes[read % std::size(writes)]};
        SCOPED_TRACE(testing::Message() << "reads of " << read << ", writes of " << pieces.write);
        const Converted got = Convert(in, dir.Path("out.st"), pieces, *buffers);
        EXPECT_FALSE(ConversionFailed(got.outcome));
        EXPECT_EQ(got.outcome.shortTracks, 1u);
        EXPECT_EQ(got.outcome.bytesWritten, image.st.size());
        EXPECT_TRUE(got.st == image.st);
    }
}

// The same image cut short after every byte of its records, read with small
// pieces and with large ones: the loop stops at the record
// the input ends in or before, with that record's length word when it was
// read, and the tracks before it written in full.
TEST(TrackReading, AnInputCutShortAnywhereStopsAtItsRecord) {
    const MixedImage image = MakeMixed();
    test::ScratchDir dir;
    const std::string in = dir.Path("in.msa");
    const auto buffers = std::make_unique_for_overwrite<TrackBuffers>();
    const std::size_t records = image.recordEnds.size();
    for (std::size_t size = MsaHeaderSize; size < image.recordEnds.back(); ++size) {
        test::WriteFile(in, Bytes(image.msa.begin(), image.msa.begin() + static_cast<std::ptrdiff_t>(size)));
        // The record the input ends in: the first that does not end by `size`.
        std::size_t cut = 0;
        while (image.recordEnds[cut] <= size) {
            ++cut;
        }
        const std::size_t start = cut == 0 ? MsaHeaderSize : image.recordEnds[cut - 1];
        const std::size_t length = size - start >= RecordLengthSize ? image.recordEnds[cut] - start - 2 : 0;
        for (const IoSizes& pieces : {IoSizes{1, 1}, IoSizes{ReadChunkBytes, WriteChunkBytes}}) {
            SCOPED_TRACE(testing::Message() << "cut after " << size << " bytes, reads of " << pieces.read
                                            << ", writes of " << pieces.write);
            const Converted got = Convert(in, test::NullDevice, pieces, *buffers);
            EXPECT_EQ(got.outcome.io.error, IoError::None);
            EXPECT_EQ(got.outcome.record.error, VARNOLT_E_RECORD_CUT_SHORT);
            EXPECT_EQ(got.outcome.record.about.record.record, cut + 1);
            EXPECT_EQ(got.outcome.recordCount, records);
            EXPECT_EQ(got.outcome.record.about.record.record_count, records);
            EXPECT_EQ(got.outcome.record.about.record.length, length);
            EXPECT_EQ(got.outcome.bytesWritten, cut == 0 ? 0 : image.trackEnds[cut - 1]);
        }
    }
}

}  // namespace
}  // namespace varnolt
