// Random access (varnolt_build_index, varnolt_expand_track), as a floppy
// emulator uses it: every track of real and faulty images expanded in a
// shuffled order must give what the streaming conversion gives, however the
// callback hands the bytes over; a failing callback and the caller's
// mistakes are told by their codes, and nothing outside the memory given is
// written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "msa_builder.h"
#include "sha1.h"
#include "test_kit.h"
#include "texts/texts.h"
#include "varnolt.h"

namespace varnolt {
namespace {

using test::AppendRecord;
using test::Bytes;
using test::Concat;

constexpr std::size_t MaxRecords = 2 * 65536;
constexpr std::uint8_t Guard = 0x5A;
constexpr std::size_t GuardBytes = 32;

// How an image ends: its refusal (the first bad record's, in file order),
// or its ST image and the tracks that are not full.
struct Outcome {
    varnolt_error error = VARNOLT_OK;
    std::uint32_t record = 0;  // the record a record's refusal names
    std::uint32_t shortTracks = 0;
    Bytes st;  // the tracks before the end or the first bad record
};

std::uint32_t RecordOf(const varnolt_refusal& refusal) {
    switch (refusal.error) {
    case VARNOLT_E_RECORD_CUT_SHORT:
    case VARNOLT_E_RECORD_TOO_LONG:
    case VARNOLT_E_RUN_CUT_SHORT:
    case VARNOLT_E_TRACK_OVERFLOW:
    case VARNOLT_E_TRACK_ROOM_TOO_SMALL:
        return refusal.about.record.record;
    default:
        return 0;
    }
}

// The streaming conversion of an image held whole, as the program does it.
Outcome Stream(const Bytes& image) {
    Outcome outcome;
    varnolt_header header{};
    varnolt_refusal refusal = varnolt_parse_header(image.data(), image.size(), &header);
    if (refusal.error == VARNOLT_OK) {
        refusal = varnolt_check_geometry(&header);
    }
    if (refusal.error != VARNOLT_OK) {
        outcome.error = refusal.error;
        return outcome;
    }
    varnolt_record_loop loop = varnolt_start_records(&header);
    std::vector<std::uint8_t> output(std::size_t{loop.record_count} * VARNOLT_MAX_TRACK_BYTES);
    std::vector<varnolt_track> reports(std::max<std::size_t>(loop.record_count, 1));
    const varnolt_progress progress = varnolt_convert_records(
        &loop, image.data() + VARNOLT_HEADER_BYTES, image.size() - VARNOLT_HEADER_BYTES, true, output.data(),
        output.size(), reports.data(), reports.size());
    EXPECT_TRUE(progress.done || progress.failure.error != VARNOLT_OK);
    outcome.error = progress.failure.error;
    outcome.record = RecordOf(progress.failure);
    for (std::size_t i = 0; i < progress.finished; ++i) {
        outcome.shortTracks += reports[i].size != reports[i].full_size ? 1U : 0U;
    }
    outcome.st.assign(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(progress.produced));
    return outcome;
}

// A callback over an image in memory that hands over at most `piece` bytes
// a call, fails the call numbered `failAt` (from 0), or gives one byte
// more than it was asked for.
struct TestReader {
    const Bytes* image = nullptr;
    std::uint32_t piece = 0xFFFFFFFF;
    std::uint64_t failAt = ~std::uint64_t{0};
    bool overstates = false;
    std::uint64_t calls = 0;
    std::uint32_t largestAsked = 0;

    static std::int32_t Read(void* const context, const std::uint32_t offset, std::uint8_t* const into,
                             const std::uint32_t size) {
        TestReader& reader = *static_cast<TestReader*>(context);
        reader.largestAsked = std::max(reader.largestAsked, size);
        if (reader.calls++ == reader.failAt) {
            return -1;
        }
        const Bytes& image = *reader.image;
        if (offset >= image.size()) {
            return 0;
        }
        const std::uint32_t count =
            std::min({size, reader.piece, static_cast<std::uint32_t>(image.size() - offset)});
        std::memcpy(into, image.data() + offset, count);
        return static_cast<std::int32_t>(count + (reader.overstates ? 1 : 0));
    }
};

// The tracks between guard bytes, with room for the largest.
struct GuardedTrack {
    std::vector<std::uint8_t> memory =
        std::vector<std::uint8_t>(GuardBytes + VARNOLT_MAX_TRACK_BYTES + GuardBytes);

    GuardedTrack() { std::fill(memory.begin(), memory.end(), Guard); }
    std::uint8_t* Room() { return memory.data() + GuardBytes; }
    // Whether nothing around the first `room` bytes was written.
    bool Intact(const std::size_t room) const {
        const auto guard = [](const std::uint8_t b) { return b == Guard; };
        return std::all_of(memory.begin(), memory.begin() + GuardBytes, guard) &&
               std::all_of(memory.begin() + static_cast<std::ptrdiff_t>(GuardBytes + room), memory.end(),
                           guard);
    }
};

// Random access: the index, then every track in `order` (record numbers
// from 0) or in file order when it is empty; the outcome is that of the
// first record in file order that fails.
Outcome Access(const Bytes& image, TestReader reader, std::vector<std::uint32_t> order = {}) {
    reader.image = &image;
    Outcome outcome;
    std::vector<std::uint32_t> offsets(MaxRecords);
    varnolt_index index{};
    const varnolt_refusal built =
        varnolt_build_index(TestReader::Read, &reader, offsets.data(), offsets.size(), &index);
    if (built.error != VARNOLT_OK) {
        outcome.error = built.error;
        return outcome;
    }
    const std::uint32_t count = index.record_count;
    if (order.empty()) {
        order.resize(count);
        std::iota(order.begin(), order.end(), 0);
    }
    const std::uint32_t sides = varnolt_side_count(&index.header);
    std::vector<Bytes> tracks(count);
    std::vector<varnolt_refusal> outcomes(count);
    std::vector<varnolt_track> reports(count);
    GuardedTrack track;
    for (const std::uint32_t place : order) {
        outcomes[place] =
            varnolt_expand_track(&index, TestReader::Read, &reader, index.header.first_track + place / sides,
                                 place % sides, track.Room(), VARNOLT_MAX_TRACK_BYTES, &reports[place]);
        EXPECT_TRUE(track.Intact(VARNOLT_MAX_TRACK_BYTES));
        if (outcomes[place].error == VARNOLT_OK) {
            EXPECT_EQ(reports[place].record, place + 1);
            EXPECT_EQ(reports[place].record_count, count);
            tracks[place].assign(track.Room(), track.Room() + reports[place].size);
        }
    }
    for (std::uint32_t place = 0; place < count; ++place) {
        if (outcomes[place].error != VARNOLT_OK) {
            outcome.error = outcomes[place].error;
            outcome.record = RecordOf(outcomes[place]);
            EXPECT_EQ(outcome.record, place + 1);
            break;
        }
        outcome.shortTracks += reports[place].size != reports[place].full_size ? 1U : 0U;
        outcome.st.insert(outcome.st.end(), tracks[place].begin(), tracks[place].end());
    }
    EXPECT_LE(reader.largestAsked, std::uint32_t{VARNOLT_MAX_TRACK_BYTES});
    return outcome;
}

std::vector<std::uint32_t> Shuffled(const std::size_t count, const unsigned seed) {
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 random(seed);
    std::shuffle(order.begin(), order.end(), random);
    return order;
}

std::uint32_t RecordsOf(const Bytes& image) {
    varnolt_header header{};
    if (varnolt_parse_header(image.data(), image.size(), &header).error != VARNOLT_OK ||
        varnolt_check_geometry(&header).error != VARNOLT_OK) {
        return 0;
    }
    return static_cast<std::uint32_t>(varnolt_record_count(&header));
}

void ExpectSameOutcome(const Outcome& got, const Outcome& expected) {
    EXPECT_EQ(got.error, expected.error);
    EXPECT_EQ(got.record, expected.record);
    EXPECT_EQ(got.shortTracks, expected.shortTracks);
    EXPECT_TRUE(got.st == expected.st)
        << "the tracks differ: " << got.st.size() << " bytes, not " << expected.st.size();
}

// A row of the shared table of images and their outcomes.
struct TableRow {
    const char* file;
    varnolt_error error;
    std::uint32_t record;
    std::uint32_t shortTracks;
    const char* sha1;
};

// The suite's parameter is a row of that table.
class RandomAccess : public testing::TestWithParam<TableRow> {};

// Real images: every track in a shuffled order, read in pieces of one
// byte and of whole tracks, is the streaming conversion's, which is the
// corpus's table's.
TEST_F(RandomAccess, RealImagesInAnyOrderAreTheStreamingConversion) {
    // VARNOLT_CORPUS_DIR: the folder of the corpus, as configured.
    const std::filesystem::path corpus = VARNOLT_CORPUS_DIR;
    std::vector<test::CorpusImage> table;
    if (std::string missing; !test::CorpusTable(table, missing)) {
        GTEST_SKIP() << missing;
    }
    int images = 0;
    for (const test::CorpusImage& row : table) {
        SCOPED_TRACE(row.name);
        const Bytes image = test::ReadFile((corpus / "msa" / row.name).string());
        const Outcome streamed = Stream(image);
        ASSERT_EQ(streamed.error, VARNOLT_OK);
        EXPECT_EQ(test::Sha1Hex(streamed.st), row.sha1);
        const auto order = Shuffled(RecordsOf(image), static_cast<unsigned>(images));
        ExpectSameOutcome(Access(image, {}, order), streamed);
        ExpectSameOutcome(Access(image, {.piece = 1}, order), streamed);
        ++images;
    }
    EXPECT_GT(images, 0) << "the table of expected conversions has no rows";
}

const TableRow Table[] = {
#define VARNOLT_OUTCOME(file, code, record, shortTracks, sha1) {file, code, record, shortTracks, sha1},
#include "image_outcomes.inc"
#undef VARNOLT_OUTCOME
};

// The file of a row: fuzz/regressions/ in the source, and the seeds of
// fuzz/corpus/ as the build writes them (the source package has no copy),
// or the source's where the build wrote none.
std::filesystem::path RowFile(const std::string& file) {
    const std::filesystem::path source = std::filesystem::path(VARNOLT_SOURCE_DIR) / "fuzz" / file;
    const std::string corpus = "corpus/";
    if (file.starts_with(corpus)) {
        const std::filesystem::path seed =
            std::filesystem::path(VARNOLT_FUZZ_SEEDS_DIR) / file.substr(corpus.size());
        if (std::filesystem::exists(seed)) {
            return seed;
        }
    }
    return source;
}

// The shared table of faulty and odd images (image_outcomes.inc, which the
// firmware's test reads too): the streaming conversion and random access
// in file order and shuffled, in pieces of 1 and 3 bytes, each give the
// row's outcome. A test for each row.
TEST_P(RandomAccess, EachImageOfTheSharedTableGivesItsOutcome) {
    const TableRow& row = GetParam();
    const Bytes image = test::ReadFile(RowFile(row.file).string());
    const Outcome streamed = Stream(image);
    EXPECT_EQ(streamed.error, row.error);
    EXPECT_EQ(streamed.record, row.record);
    if (row.error == VARNOLT_OK) {
        EXPECT_EQ(streamed.shortTracks, row.shortTracks);
        EXPECT_EQ(test::Sha1Hex(streamed.st), row.sha1);
    }
    ExpectSameOutcome(Access(image, {}), streamed);
    const auto order = Shuffled(RecordsOf(image), 24);
    ExpectSameOutcome(Access(image, {.piece = 1}, order), streamed);
    ExpectSameOutcome(Access(image, {.piece = 3}, order), streamed);
}

INSTANTIATE_TEST_SUITE_P(, RandomAccess, testing::ValuesIn(Table),
                         [](const auto& instance) { return test::CaseName(instance.param.file); });

// Every refusal of an image has a row of the shared table; the caller's
// side is below.
TEST_F(RandomAccess, EveryRefusalOfAnImageHasARowOfTheSharedTable) {
    std::vector<bool> seen(VARNOLT_ERROR_COUNT);
    for (const TableRow& row : Table) {
        seen[row.error] = true;
    }
    for (int code = VARNOLT_E_NOT_MSA; code <= VARNOLT_E_TRACK_OVERFLOW; ++code) {
        EXPECT_TRUE(seen[static_cast<std::size_t>(code)])
            << "no image of the table is refused with code " << code;
    }
}

// An image cut inside a packed record whose first bytes overflow the track
// is cut short, as the streaming conversion says, not overflowing.
TEST_F(RandomAccess, ARecordCutShortIsCutShortWhateverItsFirstPiecesHold) {
    Bytes data = {0xE5, 0, 0xFF, 0xFF};
    data.resize(1500, 0x11);
    Bytes image = test::MakeHeader(9, 0, 0, 0);
    AppendRecord(image, data);
    image.erase(image.end() - 700, image.end());
    const Outcome streamed = Stream(image);
    EXPECT_EQ(streamed.error, VARNOLT_E_RECORD_CUT_SHORT);
    ExpectSameOutcome(Access(image, {}), streamed);
    ExpectSameOutcome(Access(image, {.piece = 5}), streamed);
}

Bytes MixedImage() {
    // Raw and packed records, short and long tracks, two sides, tracks 3 to 5.
    Bytes image = test::MakeHeader(2, 1, 3, 5);
    Bytes raw(1024);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        raw[i] = static_cast<std::uint8_t>(i * 13 % 251 == 0 ? 0xE5 : i * 7);
    }
    AppendRecord(image, raw);
    AppendRecord(image, test::PackTrack(raw));
    AppendRecord(image, test::PackTrack(Bytes(1000, 0xE5)));
    AppendRecord(image, Bytes{0xE5, 0x00, 0x64, 0x00});  // 25,600 bytes
    AppendRecord(image, Bytes{});
    AppendRecord(image, Concat(Bytes(700, 1), test::PackTrack(Bytes(324, 2))));
    return image;
}

TEST_F(RandomAccess, ReadsOfAnySizeGiveTheSameTracks) {
    const Bytes image = MixedImage();
    const Outcome streamed = Stream(image);
    ASSERT_EQ(streamed.error, VARNOLT_OK);
    ASSERT_EQ(streamed.shortTracks, 3u);
    for (const std::uint32_t piece : {1u, 2u, 3u, 4u, 511u, 512u, 513u, 1023u, 25600u}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << piece);
        ExpectSameOutcome(Access(image, {.piece = piece}, Shuffled(6, piece)), streamed);
    }
}

// A packed record is read a piece at a time: a run that starts anywhere
// around the end of one piece, and the next, expands whole.
TEST_F(RandomAccess, ARunAcrossTheEndOfAPieceExpandsWhole) {
    for (std::size_t literals = 500; literals <= 1030; ++literals) {
        SCOPED_TRACE(testing::Message() << literals << " literals before the run");
        Bytes data(literals, 0x21);
        data.insert(data.end(), {0xE5, 0x42, 0x00, 0x40});
        data.insert(data.end(), 7, 0x22);
        Bytes image = test::MakeHeader(9, 0, 0, 0);
        AppendRecord(image, data);
        const Outcome streamed = Stream(image);
        ASSERT_EQ(streamed.error, VARNOLT_OK);
        ASSERT_EQ(streamed.st.size(), literals + 64 + 7);
        ExpectSameOutcome(Access(image, {}), streamed);
    }
}

// A read that fails, wherever it falls, makes the call that met it say
// VARNOLT_E_READ_FAILED; every other call goes on as before. So does a
// callback that says it gave more than it was asked for.
TEST_F(RandomAccess, AFailedReadIsToldWhereverItFalls) {
    const Bytes image = MixedImage();
    const Outcome streamed = Stream(image);
    TestReader counting{&image, 7};
    std::vector<std::uint32_t> offsets(6);
    varnolt_index index{};
    ASSERT_EQ(varnolt_build_index(TestReader::Read, &counting, offsets.data(), offsets.size(), &index).error,
              VARNOLT_OK);
    const std::uint64_t indexCalls = counting.calls;
    for (std::uint64_t failAt = 0;; ++failAt) {
        SCOPED_TRACE(testing::Message() << "the read numbered " << failAt << " fails");
        TestReader reader{&image, 7, failAt};
        const varnolt_refusal built =
            varnolt_build_index(TestReader::Read, &reader, offsets.data(), offsets.size(), &index);
        if (failAt < indexCalls) {
            EXPECT_EQ(built.error, VARNOLT_E_READ_FAILED);
            continue;
        }
        ASSERT_EQ(built.error, VARNOLT_OK);
        bool failed = false;
        Bytes st;
        GuardedTrack track;
        for (std::uint32_t place = 0; place < 6; ++place) {
            const std::uint64_t before = reader.calls;
            varnolt_track expanded{};
            const varnolt_refusal outcome =
                varnolt_expand_track(&index, TestReader::Read, &reader, 3 + place / 2, place % 2,
                                     track.Room(), VARNOLT_MAX_TRACK_BYTES, &expanded);
            const bool metIt = failAt >= before && failAt < reader.calls;
            EXPECT_EQ(outcome.error, metIt ? VARNOLT_E_READ_FAILED : VARNOLT_OK)
                << "track record " << place + 1;
            failed = failed || metIt;
            if (outcome.error == VARNOLT_OK) {
                st.insert(st.end(), track.Room(), track.Room() + expanded.size);
            }
            EXPECT_TRUE(track.Intact(VARNOLT_MAX_TRACK_BYTES));
        }
        if (!failed) {
            EXPECT_TRUE(st == streamed.st);
            break;
        }
    }
    TestReader liar{&image};
    liar.overstates = true;
    EXPECT_EQ(varnolt_build_index(TestReader::Read, &liar, offsets.data(), offsets.size(), &index).error,
              VARNOLT_E_READ_FAILED);
}

// The caller's mistakes: an index with too little room, a track or side
// that the image lacks, a room smaller than the track. Each is a code, and
// nothing past the memory given is written.
TEST_F(RandomAccess, TheCallersMistakesAreCodes) {
    const Bytes image = MixedImage();
    varnolt_memory_image memory{image.data(), static_cast<std::uint32_t>(image.size())};
    std::vector<std::uint32_t> offsets(7, 0xDEADBEEF);
    varnolt_index index{};
    const varnolt_refusal small =
        varnolt_build_index(varnolt_read_memory, &memory, offsets.data(), 5, &index);
    EXPECT_EQ(small.error, VARNOLT_E_INDEX_TOO_SMALL);
    EXPECT_EQ(RefusalText(small), "has 6 track records, more than the index's room for 5");
    EXPECT_EQ(offsets[5], 0xDEADBEEF);
    ASSERT_EQ(varnolt_build_index(varnolt_read_memory, &memory, offsets.data(), 6, &index).error, VARNOLT_OK);
    EXPECT_EQ(offsets[6], 0xDEADBEEF);

    GuardedTrack track;
    varnolt_track expanded{};
    const struct {
        std::uint32_t track;
        std::uint32_t side;
    } absent[] = {{2, 0}, {6, 0}, {3, 2}, {0xFFFFFFFF, 1}, {5, 0xFFFFFFFF}};
    for (const auto& a : absent) {
        const varnolt_refusal none =
            varnolt_expand_track(&index, varnolt_read_memory, &memory, a.track, a.side, track.Room(),
                                 VARNOLT_MAX_TRACK_BYTES, &expanded);
        EXPECT_EQ(none.error, VARNOLT_E_NO_SUCH_TRACK);
        EXPECT_EQ(none.about.track.track, a.track);
        EXPECT_EQ(none.about.track.side, a.side);
    }
    EXPECT_EQ(RefusalText(varnolt_expand_track(&index, varnolt_read_memory, &memory, 6, 1, track.Room(), 0,
                                               &expanded)),
              "has no track 6 side 1");

    // Track 3 side 0 is raw (1,024 bytes), track 4 side 1 packed to 25,600.
    const struct {
        std::uint32_t track;
        std::uint32_t side;
        std::size_t room;
        varnolt_error error;
    } rooms[] = {
        {3, 0, 1023, VARNOLT_E_TRACK_ROOM_TOO_SMALL},
        {3, 0, 1024, VARNOLT_OK},
        {4, 1, 1024, VARNOLT_E_TRACK_ROOM_TOO_SMALL},
        {4, 1, 25599, VARNOLT_E_TRACK_ROOM_TOO_SMALL},
        {4, 1, 25600, VARNOLT_OK},
        {5, 0, 0, VARNOLT_OK},
    };
    for (const auto& r : rooms) {
        SCOPED_TRACE(testing::Message() << "track " << r.track << " side " << r.side << ", room " << r.room);
        GuardedTrack guarded;
        const varnolt_refusal outcome = varnolt_expand_track(&index, varnolt_read_memory, &memory, r.track,
                                                             r.side, guarded.Room(), r.room, &expanded);
        EXPECT_EQ(outcome.error, r.error);
        EXPECT_TRUE(guarded.Intact(r.room));
        if (r.error != VARNOLT_OK) {
            EXPECT_EQ(outcome.about.record.record, (r.track - 3) * 2 + r.side + 1);
            EXPECT_NE(RefusalText(outcome).find("the room given is too small for track record"),
                      std::string::npos);
        }
    }
}

// An image whose records go on past 4 GiB, where the callback's offsets
// end: the records that start there cannot be read and are cut short; no
// offset wraps round to the start of the image.
TEST_F(RandomAccess, RecordsPastTheLimitOfOffsetsAreCutShort) {
    // A reader of an image of 4 GiB: the header, then 0xFF bytes, so that
    // every length word says 65,535.
    const auto endless = [](void*, const std::uint32_t offset, std::uint8_t* const into,
                            const std::uint32_t size) -> std::int32_t {
        const Bytes header = test::MakeHeader(50, 1, 0, 65535);
        for (std::uint32_t i = 0; i < size; ++i) {
            const std::uint64_t at = std::uint64_t{offset} + i;
            into[i] = at < header.size() ? header[at] : 0xFF;
        }
        return static_cast<std::int32_t>(size);
    };
    std::vector<std::uint32_t> offsets(MaxRecords);
    varnolt_index index{};
    ASSERT_EQ(varnolt_build_index(endless, nullptr, offsets.data(), offsets.size(), &index).error,
              VARNOLT_OK);
    EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end())) << "an offset wrapped round";
    EXPECT_EQ(offsets[1], 10u + 65537u);
    EXPECT_EQ(offsets.back(), 0xFFFFFFFFu);
    GuardedTrack track;
    varnolt_track expanded{};
    const varnolt_refusal first = varnolt_expand_track(&index, endless, nullptr, 0, 0, track.Room(),
                                                       VARNOLT_MAX_TRACK_BYTES, &expanded);
    EXPECT_EQ(first.error, VARNOLT_E_RECORD_TOO_LONG);
    EXPECT_EQ(first.about.record.length, 65535u);
    const varnolt_refusal last = varnolt_expand_track(&index, endless, nullptr, 65535, 1, track.Room(),
                                                      VARNOLT_MAX_TRACK_BYTES, &expanded);
    EXPECT_EQ(last.error, VARNOLT_E_RECORD_CUT_SHORT);
    EXPECT_EQ(last.about.record.record, MaxRecords);
    EXPECT_EQ(last.about.record.length, 0u);
}

}  // namespace
}  // namespace varnolt
