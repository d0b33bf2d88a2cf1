// The record loop's reports (ConvertTracks' listener): each record that
// converts is told once, in order, with its letter and size, and only once
// its track is in the output; after a bad record, the ones before it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "msa_builder.h"
#include "platform/platform.h"
#include "program/image_conversion.h"
#include "run_program.h"
#include "varnolt.h"

namespace varnolt {
namespace {

using test::AppendRecord;
using test::Bytes;
using test::RunMarker;

// What the listener heard, and whether the output held each track by then.
struct Heard {
    std::filesystem::path folder;  // the output's folder
    std::filesystem::path input;   // not counted as output
    std::string letters;
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint32_t> records;
    std::uintmax_t told = 0;
    bool toldEarly = false;
};

void Hear(void* const context, const varnolt_track& track) {
    Heard& heard = *static_cast<Heard*>(context);
    heard.letters += track.letter;
    heard.sizes.push_back(track.size);
    heard.records.push_back(track.record);
    heard.told += track.size;
    // The output is the only other file of the folder (a temporary file
    // until the conversion is committed).
    std::uintmax_t written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(heard.folder)) {
        if (entry.path() != heard.input && entry.is_regular_file()) {
            written += entry.file_size();
        }
    }
    heard.toldEarly = heard.toldEarly || written < heard.told;
}

// One-sector tracks: raw, packed, packed to 100 bytes, then a good raw
// record or one longer than any track.
Bytes MakeImage(const bool badLast) {
    Bytes image = test::MakeHeader(1, 0, 0, 3);
    AppendRecord(image, Bytes(512, 0x11));
    AppendRecord(image, Bytes{RunMarker, 0x22, 0x02, 0x00});
    AppendRecord(image, Bytes{RunMarker, 0x33, 0x00, 100});
    if (badLast) {
        test::AppendWord(image, 30000);
    } else {
        AppendRecord(image, Bytes(512, 0x44));
    }
    return image;
}

struct ReportCase {
    const char* name;
    bool badLast;
    std::size_t writePiece;
    const char* letters;
};

void PrintTo(const ReportCase& c, std::ostream* out) {
    *out << c.name;
}

class TrackReports : public testing::TestWithParam<ReportCase> {};

TEST_P(TrackReports, EachConvertedRecordIsToldOnceInOrderOnceWritten) {
    const ReportCase& c = GetParam();
    test::ScratchDir dir;
    const std::string in = dir.Path("in.msa");
    test::WriteFile(in, MakeImage(c.badLast));
    Heard heard{.folder = dir.Path(""), .input = in};

    platform::InputFile input;
    ASSERT_EQ(platform::OpenInput(in.c_str(), input), 0);
    std::array<std::uint8_t, VARNOLT_HEADER_BYTES> headerBytes{};
    ASSERT_EQ(platform::ReadFully(input.handle, headerBytes).size, headerBytes.size());
    varnolt_header header{};
    ASSERT_EQ(varnolt_parse_header(headerBytes.data(), headerBytes.size(), &header).error, VARNOLT_OK);
    platform::OutputFile output;
    ASSERT_EQ(platform::PrepareOutput(dir.Path("out.st").c_str(), output), 0);
    ASSERT_EQ(platform::CreateTemporary(output), 0);
    const auto buffers = std::make_unique<TrackBuffers>();
    const TrackOutcome outcome = ConvertTracks({
        .input = input.handle,
        .inputSeekable = input.seekable,
        .output = output.handle,
        .header = header,
        .buffers = buffers.get(),
        .trackWritten = {Hear, &heard},
        .ioSizes = {SmallReadBytes, c.writePiece},
    });
    platform::CloseInput(input);
    platform::DiscardOutput(output);

    EXPECT_EQ(heard.letters, c.letters);
    const std::size_t told = heard.letters.size();
    const std::vector<std::uint32_t> sizes = {512, 512, 100, 512};
    EXPECT_EQ(heard.sizes,
              std::vector<std::uint32_t>(sizes.begin(), sizes.begin() + static_cast<long>(told)));
    const std::vector<std::uint32_t> records = {1, 2, 3, 4};
    EXPECT_EQ(heard.records,
              std::vector<std::uint32_t>(records.begin(), records.begin() + static_cast<long>(told)));
    EXPECT_FALSE(heard.toldEarly) << "a track was told before the output held it";
    EXPECT_EQ(outcome.shortTracks, 1u);
    EXPECT_EQ(outcome.record.error, c.badLast ? VARNOLT_E_RECORD_TOO_LONG : VARNOLT_OK);
}

INSTANTIATE_TEST_SUITE_P(Loop, TrackReports,
                         testing::Values(ReportCase{"WholeImageInOneWrite", false, SmallWriteBytes, "uccu"},
                                         ReportCase{"WholeImageAByteAWrite", false, 1, "uccu"},
                                         ReportCase{"BadLastRecordInOneWrite", true, SmallWriteBytes, "ucc"},
                                         ReportCase{"BadLastRecordInPieces", true, 300, "ucc"}),
                         [](const auto& instance) { return std::string(instance.param.name); });

}  // namespace
}  // namespace varnolt
