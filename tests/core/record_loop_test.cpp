// The record loop on bytes in memory (varnolt_convert_records): small images handed
// over whole, split at every byte, a length word and then a record at a
// time as a pipe is read, and into output rooms down to the smallest that
// converts every record. Every way of driving it must give the same tracks,
// the same finished records and the same error.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "msa_builder.h"
#include "test_kit.h"
#include "varnolt.h"

namespace varnolt {
namespace {

using test::AppendRecord;
using test::Bytes;
using test::Concat;
using test::RunMarker;

// The sizes of the format, as varnolt.h gives them.
constexpr std::uint32_t MaxTrackBytes = VARNOLT_MAX_TRACK_BYTES;
constexpr std::size_t RecordLengthSize = VARNOLT_RECORD_LENGTH_BYTES;

// What the calls of one drive added up to.
struct Collected {
    Bytes output;
    std::string letters;
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint64_t> numbers;  // of the finished records, in the order reported
    varnolt_refusal failure{};
    std::size_t consumed = 0;  // input taken, over all calls
    std::size_t fed = 0;       // input handed over, over all calls
    bool done = false;
};

constexpr std::uint8_t Guard = 0x5A;
constexpr std::size_t GuardBytes = 32;
constexpr std::size_t Unlimited = 0;

varnolt_progress ConvertRecords(varnolt_record_loop& loop, const std::span<const std::uint8_t> input,
                                const bool ended, const std::span<std::uint8_t> output,
                                const std::span<varnolt_track> reports) {
    return varnolt_convert_records(&loop, input.data(), input.size(), ended, output.data(), output.size(),
                                   reports.data(), reports.size());
}

// How the input is handed over: every time the loop wants more, up to the
// next of `cuts` (the last is the whole input), or, with `exact`, the bytes
// it says the record at hand needs and no more, as varnolt reads a pipe.
struct Feeding {
    std::vector<std::size_t> cuts;
    bool exact = false;
};

// Drives one loop over `records` (the bytes after the header) to its end,
// with `room` bytes of output (Unlimited: room for every record at once) and
// `slots` reports a call (Unlimited: as many as there are records). Checks
// on every call that nothing outside the spans is touched, and that a call
// that stops short has a reason to.
Collected Drive(const varnolt_header& header, const Bytes& records, const Feeding& feeding, std::size_t room,
                std::size_t slots) {
    varnolt_record_loop loop = varnolt_start_records(&header);
    if (room == Unlimited) {
        room = std::max<std::size_t>(1, loop.record_count) * MaxTrackBytes;
    }
    if (slots == Unlimited) {
        slots = std::max<std::size_t>(1, loop.record_count);
    }
    Collected got;
    std::size_t cut = 0;
    const auto feed = [&](const std::size_t needed) {
        if (feeding.exact) {
            got.fed = std::min(records.size(), got.consumed + needed);
        } else {
            got.fed = feeding.cuts[cut++];
        }
    };
    if (!feeding.exact) {
        feed(0);
    }
    std::vector<std::uint8_t> outputMemory(room + 2 * GuardBytes, Guard);
    const std::span<std::uint8_t> output(outputMemory.data() + GuardBytes, room);
    std::vector<varnolt_track> reportMemory(slots + 1, varnolt_track{0xDEAD, 7, 7, 7, 'x'});
    for (int calls = 0;; ++calls) {
        EXPECT_LT(calls, 100000) << "the loop does not come to an end";
        if (calls >= 100000) {
            return got;
        }
        // A copy of exactly the bytes handed over, so that a read past them
        // is a read past the allocation.
        const Bytes input(records.begin() + static_cast<std::ptrdiff_t>(got.consumed),
                          records.begin() + static_cast<std::ptrdiff_t>(got.fed));
        const bool ended = got.fed == records.size();
        const varnolt_progress progress =
            ConvertRecords(loop, input, ended, output, std::span<varnolt_track>(reportMemory.data(), slots));
        EXPECT_TRUE(std::all_of(outputMemory.begin(), outputMemory.begin() + GuardBytes,
                                [](auto b) { return b == Guard; }));
        EXPECT_TRUE(std::all_of(outputMemory.end() - GuardBytes, outputMemory.end(),
                                [](auto b) { return b == Guard; }));
        EXPECT_EQ(reportMemory[slots].record, 0xDEADu) << "a report past the slots given";
        EXPECT_LE(progress.consumed, input.size());
        EXPECT_LE(progress.produced, room);
        EXPECT_LE(progress.finished, slots);
        std::uint64_t sizes = 0;
        for (std::size_t i = 0; i < progress.finished; ++i) {
            const varnolt_track& report = reportMemory[i];
            EXPECT_EQ(report.record_count, loop.record_count);
            EXPECT_EQ(report.full_size, loop.full_size);
            got.letters += report.letter;
            got.sizes.push_back(report.size);
            got.numbers.push_back(report.record);
            sizes += report.size;
        }
        EXPECT_EQ(sizes, progress.produced) << "the tracks produced are the tracks reported";
        got.output.insert(got.output.end(), output.begin(),
                          output.begin() + static_cast<std::ptrdiff_t>(progress.produced));
        got.consumed += progress.consumed;
        EXPECT_EQ(loop.record, got.numbers.size() + 1) << "the loop stands at the record after the last one";
        if (progress.failure.error != VARNOLT_OK || progress.done) {
            EXPECT_EQ(progress.needed, 0u);
            EXPECT_FALSE(progress.failure.error != VARNOLT_OK && progress.done);
            got.failure = progress.failure;
            got.done = progress.done;
            return got;
        }
        EXPECT_FALSE(ended && progress.needed > input.size() - progress.consumed)
            << "an ended input that lacks the record's bytes is cut short";
        const std::span<const std::uint8_t> rest(input.data() + progress.consumed,
                                                 input.size() - progress.consumed);
        if (progress.needed > rest.size()) {
            feed(progress.needed);
        } else {
            // Stopped for room or reports: it must have used what it had.
            EXPECT_TRUE(progress.finished == slots || room - progress.produced < MaxTrackBytes)
                << "stopped with room, reports and the record's bytes";
            if (progress.finished == 0) {
                ADD_FAILURE() << "no progress with the record's bytes in and the room it needs";
                return got;
            }
        }
    }
}

struct LoopCase {
    const char* name;
    varnolt_header header;
    Bytes records;
    Bytes st;  // the tracks converted, in order
    std::string letters;
    std::vector<std::uint32_t> sizes;
    varnolt_error error;
    std::uint32_t record;  // with an error: the failing record
    std::size_t length;    // with an error: its length word
    std::size_t offset;    // RunCutShort, TrackOverflow
    std::size_t consumed;  // input taken: the whole records before the end or the failing one
};

Bytes Record(const Bytes& data) {
    Bytes record;
    AppendRecord(record, data);
    return record;
}

Bytes Pattern(const std::size_t size, const std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i % 5 == 0 ? RunMarker : i * 7 + seed);
    }
    return bytes;
}

std::vector<LoopCase> Cases() {
    // One sector a track: 512-byte raw records.
    const Bytes raw1 = Pattern(512, 1);
    const Bytes raw2 = Pattern(512, 2);
    const Bytes raw3 = Pattern(512, 3);
    // Packed records: literals, a run, an escaped marker; a run of a whole
    // track; and the two tracks they stand for.
    const Bytes packed1 = Concat(Bytes{1, 2, 3, RunMarker, 9, 0x01, 0xF9, RunMarker, RunMarker, 0, 1},
                                 Bytes{4, 5, 6});  // 3 + 505 + 1 + 3 bytes
    const Bytes track1 =
        Concat(Concat(Concat(Bytes{1, 2, 3}, Bytes(505, 9)), Bytes{RunMarker}), Bytes{4, 5, 6});
    const Bytes packed2 = {RunMarker, 0x44, 0x02, 0x00};
    const Bytes track2(512, 0x44);
    const Bytes good = Record(packed2);
    const auto afterGood = [&good](const Bytes& bad) { return Concat(good, bad); };
    const varnolt_header twoRecords{1, 0, 0, 1};
    return {
        {.name = "raw records, markers and all",
         .header = {1, 0, 0, 2},
         .records = Concat(Concat(Record(raw1), Record(raw2)), Record(raw3)),
         .st = Concat(Concat(raw1, raw2), raw3),
         .letters = "uuu",
         .sizes = {512, 512, 512},
         .error = VARNOLT_OK,
         .record = 0,
         .length = 0,
         .offset = 0,
         .consumed = 3 * 514},
        {.name = "packed records",
         .header = {1, 1, 0, 1},
         .records =
             Concat(Concat(Concat(Record(packed1), Record(packed2)), Record(packed2)), Record(packed1)),
         .st = Concat(Concat(Concat(track1, track2), track2), track1),
         .letters = "cccc",
         .sizes = {512, 512, 512, 512},
         .error = VARNOLT_OK,
         .record = 0,
         .length = 0,
         .offset = 0,
         .consumed = 2 * (2 + packed1.size()) + 2 * (2 + packed2.size())},
        {.name = "raw and packed records of 9 sectors, bytes after the last",
         .header = {9, 0, 0, 2},
         .records = Concat(Concat(Concat(Record(Pattern(4608, 4)), Record({RunMarker, 0, 0x12, 0})),
                                  Record(Pattern(4608, 5))),
                           Bytes{0xDE, 0xAD, 0xBE}),
         .st = Concat(Concat(Pattern(4608, 4), Bytes(4608, 0)), Pattern(4608, 5)),
         .letters = "ucu",
         .sizes = {4608, 4608, 4608},
         .error = VARNOLT_OK,
         .record = 0,
         .length = 0,
         .offset = 0,
         .consumed = 2 + 4608 + 2 + 4 + 2 + 4608},
        {.name = "packed records that expand short, to nothing and long",
         .header = {1, 0, 0, 3},
         .records = Concat(Concat(Concat(Record({RunMarker, 0x11, 0, 100}), Record({})),
                                  Record({RunMarker, 0x22, 0x02, 0x58})),
                           Record(packed2)),
         .st = Concat(Concat(Bytes(100, 0x11), Bytes(600, 0x22)), track2),
         .letters = "cccc",
         .sizes = {100, 0, 600, 512},
         .error = VARNOLT_OK,
         .record = 0,
         .length = 0,
         .offset = 0,
         .consumed = 2 + 4 + 2 + 2 + 4 + 2 + 4},
        {.name = "a packed record of the largest track",
         .header = {1, 0, 0, 0},
         .records = Record({RunMarker, 0x33, 0x64, 0x00}),
         .st = Bytes(MaxTrackBytes, 0x33),
         .letters = "c",
         .sizes = {MaxTrackBytes},
         .error = VARNOLT_OK,
         .record = 0,
         .length = 0,
         .offset = 0,
         .consumed = 6},
        {.name = "no records at all",
         .header = {1, 0, 5, 4},
         .records = {0x12, 0x34},
         .st = {},
         .letters = "",
         .sizes = {},
         .error = VARNOLT_OK,
         .record = 0,
         .length = 0,
         .offset = 0,
         .consumed = 0},
        {.name = "input ends before the first record",
         .header = twoRecords,
         .records = {},
         .st = {},
         .letters = "",
         .sizes = {},
         .error = VARNOLT_E_RECORD_CUT_SHORT,
         .record = 1,
         .length = 0,
         .offset = 0,
         .consumed = 0},
        {.name = "input ends inside a length word",
         .header = twoRecords,
         .records = afterGood({0x00}),
         .st = track2,
         .letters = "c",
         .sizes = {512},
         .error = VARNOLT_E_RECORD_CUT_SHORT,
         .record = 2,
         .length = 0,
         .offset = 0,
         .consumed = 6},
        {.name = "input ends inside a record",
         .header = twoRecords,
         .records = afterGood({0x02, 0x00, 1, 2, 3}),
         .st = track2,
         .letters = "c",
         .sizes = {512},
         .error = VARNOLT_E_RECORD_CUT_SHORT,
         .record = 2,
         .length = 512,
         .offset = 0,
         .consumed = 6},
        {.name = "a length above the largest track",
         .header = twoRecords,
         .records = afterGood(Concat({0x64, 0x01}, Bytes(30, 0))),
         .st = track2,
         .letters = "c",
         .sizes = {512},
         .error = VARNOLT_E_RECORD_TOO_LONG,
         .record = 2,
         .length = 25601,
         .offset = 0,
         .consumed = 6},
        {.name = "a run in the last three bytes",
         .header = twoRecords,
         .records = afterGood({0x00, 0x05, 7, 8, RunMarker, 0, 2, 0xAA}),
         .st = track2,
         .letters = "c",
         .sizes = {512},
         .error = VARNOLT_E_RUN_CUT_SHORT,
         .record = 2,
         .length = 5,
         .offset = 2,
         .consumed = 6},
        {.name = "a run past the largest track",
         .header = twoRecords,
         .records = afterGood({0x00, 0x09, 7, RunMarker, 0, 0x64, 0x00, RunMarker, 1, 0, 1}),
         .st = track2,
         .letters = "c",
         .sizes = {512},
         .error = VARNOLT_E_TRACK_OVERFLOW,
         .record = 2,
         .length = 9,
         .offset = 1,
         .consumed = 6},
        {.name = "a literal past the largest track",
         .header = twoRecords,
         .records = afterGood({0x00, 0x05, RunMarker, 0, 0x64, 0x00, 7}),
         .st = track2,
         .letters = "c",
         .sizes = {512},
         .error = VARNOLT_E_TRACK_OVERFLOW,
         .record = 2,
         .length = 5,
         .offset = 4,
         .consumed = 6},
    };
}

void ExpectSame(const Collected& got, const LoopCase& c) {
    EXPECT_TRUE(got.output == c.st) << "the tracks differ (" << got.output.size() << " bytes, not "
                                    << c.st.size() << ")";
    EXPECT_EQ(got.letters, c.letters);
    EXPECT_EQ(got.sizes, c.sizes);
    std::vector<std::uint64_t> numbers(c.letters.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        numbers[i] = i + 1;
    }
    EXPECT_EQ(got.numbers, numbers);
    EXPECT_EQ(got.failure.error, c.error);
    EXPECT_EQ(got.done, c.error == VARNOLT_OK);
    if (c.error != VARNOLT_OK) {
        const varnolt_record_fault& fault = got.failure.about.record;
        EXPECT_EQ(fault.record, c.record);
        EXPECT_EQ(fault.record_count, varnolt_record_count(&c.header));
        EXPECT_EQ(fault.length, c.length);
        EXPECT_EQ(fault.offset, c.offset);
    }
    EXPECT_EQ(got.consumed, c.consumed);
}

// Each way of feeding the loop is a test, run on every case of the table.
class RecordLoop : public testing::TestWithParam<LoopCase> {};

TEST_P(RecordLoop, OneCallOverTheWholeInput) {
    const LoopCase& c = GetParam();
    ExpectSame(Drive(c.header, c.records, {{c.records.size()}}, Unlimited, Unlimited), c);
}

TEST_P(RecordLoop, TheInputSplitAtEveryByte) {
    const LoopCase& c = GetParam();
    for (std::size_t split = 0; split <= c.records.size(); ++split) {
        SCOPED_TRACE(testing::Message() << c.name << ", split after " << split << " bytes");
        ExpectSame(Drive(c.header, c.records, {{split, c.records.size()}}, Unlimited, Unlimited), c);
    }
}

TEST_P(RecordLoop, OneByteAtATime) {
    const LoopCase& c = GetParam();
    Feeding bytes;
    for (std::size_t size = 0; size <= c.records.size(); ++size) {
        bytes.cuts.push_back(size);
    }
    ExpectSame(Drive(c.header, c.records, bytes, Unlimited, Unlimited), c);
}

// Handed exactly what it says the record at hand needs, the loop gets
// through every image and never asks for a byte past the record that ends
// it: the last one, or the failing one (its length word for a length that
// is too long; all that is there when the input is cut short).
TEST_P(RecordLoop, AsksForTheLengthWordThenTheRecordAndNoMore) {
    const LoopCase& c = GetParam();
    const Collected got = Drive(c.header, c.records, {{}, true}, Unlimited, Unlimited);
    ExpectSame(got, c);
    std::size_t end = c.consumed;
    switch (c.error) {
    case VARNOLT_E_RECORD_CUT_SHORT:
        end = c.records.size();
        break;
    case VARNOLT_E_RECORD_TOO_LONG:
        end += RecordLengthSize;
        break;
    case VARNOLT_E_RUN_CUT_SHORT:
    case VARNOLT_E_TRACK_OVERFLOW:
        end += RecordLengthSize + c.length;
        break;
    default:
        break;
    }
    EXPECT_EQ(got.fed, end);
}

// Output rooms from the smallest that converts any record (the largest
// track) up, and one report a call or a few, with the input split at every
// byte and read as a pipe is.
TEST_P(RecordLoop, SmallRoomsAndFewReports) {
    const struct {
        std::size_t room;
        std::size_t slots;
    } rooms[] = {
        {MaxTrackBytes, 1},
        {MaxTrackBytes, 2},
        {MaxTrackBytes + 511, 1},
        {MaxTrackBytes + 4608, 3},
        {2 * MaxTrackBytes - 1, Unlimited},
    };
    const LoopCase& c = GetParam();
    for (const auto& r : rooms) {
        SCOPED_TRACE(testing::Message()
                     << c.name << ", " << r.room << " bytes of room, " << r.slots << " reports");
        ExpectSame(Drive(c.header, c.records, {{}, true}, r.room, r.slots), c);
        for (std::size_t split = 0; split <= c.records.size(); split += 1 + split / 64) {
            ExpectSame(Drive(c.header, c.records, {{split, c.records.size()}}, r.room, r.slots), c);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, RecordLoop, testing::ValuesIn(Cases()),
                         [](const auto& instance) { return test::CaseName(instance.param.name); });

// A raw record needs room for itself only; a packed one, whose size shows
// only as it expands, room for the largest track.
TEST_F(RecordLoop, ARecordWaitsForTheRoomItsTrackMayNeed) {
    const varnolt_header header{1, 0, 0, 1};
    const Bytes raw = Pattern(512, 9);
    const Bytes records = Concat(Record(raw), Record({RunMarker, 0x55, 0x02, 0x00}));
    varnolt_record_loop loop = varnolt_start_records(&header);
    std::vector<std::uint8_t> room(MaxTrackBytes - 1);
    std::vector<varnolt_track> reports(4);
    const varnolt_progress first = ConvertRecords(loop, records, true, room, reports);
    EXPECT_EQ(first.failure.error, VARNOLT_OK);
    EXPECT_FALSE(first.done);
    EXPECT_EQ(first.finished, 1u);
    EXPECT_EQ(first.consumed, 514u);
    EXPECT_EQ(first.produced, 512u);
    EXPECT_EQ(first.needed, 6u);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), room.begin()));

    const std::span<const std::uint8_t> rest(records.data() + first.consumed, 6);
    const varnolt_progress stuck = ConvertRecords(loop, rest, true, room, reports);
    EXPECT_EQ(stuck.failure.error, VARNOLT_OK);
    EXPECT_FALSE(stuck.done);
    EXPECT_EQ(stuck.finished + stuck.consumed + stuck.produced, 0u);
    EXPECT_EQ(stuck.needed, 6u);
    EXPECT_EQ(loop.record, 2u);

    room.resize(MaxTrackBytes);
    const varnolt_progress last = ConvertRecords(loop, rest, true, room, reports);
    EXPECT_TRUE(last.done);
    EXPECT_EQ(last.finished, 1u);
    EXPECT_EQ(last.produced, 512u);
    EXPECT_EQ(reports[0].record, 2u);
    EXPECT_EQ(reports[0].letter, 'c');

    // Once done, a call takes nothing, even when more bytes follow.
    const varnolt_progress after = ConvertRecords(loop, records, false, room, reports);
    EXPECT_TRUE(after.done);
    EXPECT_EQ(after.finished + after.consumed + after.produced + after.needed, 0u);
}

// A failing record stops the loop there: called again with the same bytes,
// it fails the same way and takes nothing.
TEST_F(RecordLoop, AFailedRecordFailsAgain) {
    const varnolt_header header{1, 0, 0, 1};
    const Bytes records = Concat(Record({RunMarker, 1, 0x02, 0x00}), Record({7, RunMarker, 0, 1}));
    varnolt_record_loop loop = varnolt_start_records(&header);
    std::vector<std::uint8_t> room(2 * MaxTrackBytes);
    std::vector<varnolt_track> reports(4);
    const varnolt_progress first = ConvertRecords(loop, records, false, room, reports);
    EXPECT_EQ(first.failure.error, VARNOLT_E_RUN_CUT_SHORT);
    EXPECT_EQ(first.finished, 1u);
    const varnolt_record_fault expected{2, 2, 4, 1};
    const std::span<const std::uint8_t> rest(records.data() + first.consumed,
                                             records.size() - first.consumed);
    const varnolt_progress again = ConvertRecords(loop, rest, false, room, reports);
    for (const varnolt_refusal& failure : {first.failure, again.failure}) {
        EXPECT_EQ(failure.error, VARNOLT_E_RUN_CUT_SHORT);
        EXPECT_EQ(failure.about.record.record, expected.record);
        EXPECT_EQ(failure.about.record.record_count, expected.record_count);
        EXPECT_EQ(failure.about.record.length, expected.length);
        EXPECT_EQ(failure.about.record.offset, expected.offset);
    }
    EXPECT_EQ(again.finished + again.consumed + again.produced, 0u);
}

}  // namespace
}  // namespace varnolt
