// The header reader and the RLE expander, on bytes in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/msa_format.h"
#include "core/track_conversion.h"
#include "msa_builder.h"

namespace varnolt {
namespace {

using test::Bytes;
using test::Concat;

// One row of the header table. When an error is expected, `header` stays {} and is not compared,
// so such a row tests only the returned code.
struct HeaderCase {
    const char* name;
    Bytes bytes;
    HeaderError error;
    MsaHeader header;  // when error is None
};

// The accepted rows pin down the layout: ten bytes hold five big-endian words, so 0x00 0x4F is
// track 79 and 0x12 0x34 is 0x1234. Nine bytes are too few, and the trailing 0x99 of the last row
// must be ignored. A wrong or partial magic has to win over the length check, since the empty and
// one-byte inputs expect NotMsa and not HeaderCutShort.
TEST(ParseHeader, ReadsTheFiveWordsOrSaysWhyNot) {
    const HeaderCase cases[] = {
        {"empty", {}, HeaderError::NotMsa, {}},
        {"one byte of the magic", {0x0E}, HeaderError::NotMsa, {}},
        {"magic the wrong way round", {0x0F, 0x0E, 0, 9, 0, 1, 0, 0, 0, 0x4F}, HeaderError::NotMsa, {}},
        {"magic only", {0x0E, 0x0F}, HeaderError::HeaderCutShort, {}},
        {"nine bytes", {0x0E, 0x0F, 0, 9, 0, 1, 0, 0, 0}, HeaderError::HeaderCutShort, {}},
        {"double-sided 9 sectors", {0x0E, 0x0F, 0, 9, 0, 1, 0, 0, 0, 0x4F}, HeaderError::None, {9, 1, 0, 79}},
        {"high bytes count",
         {0x0E, 0x0F, 0x12, 0x34, 0xFF, 0xFF, 0xAB, 0xCD, 0x01, 0x02, 0x99},
         HeaderError::None,
         {0x1234, 0xFFFF, 0xABCD, 0x0102}},
    };
    for (const HeaderCase& c : cases) {
        // No expected field is 7, so a field that a successful parse left unset would show up in
        // the comparisons below.
        MsaHeader header{7, 7, 7, 7};
        EXPECT_EQ(ParseHeader(c.bytes, header), c.error) << c.name;
        if (c.error == HeaderError::None) {
            EXPECT_EQ(header.sectorsPerTrack, c.header.sectorsPerTrack) << c.name;
            EXPECT_EQ(header.sidesField, c.header.sidesField) << c.name;
            EXPECT_EQ(header.firstTrack, c.header.firstTrack) << c.name;
            EXPECT_EQ(header.lastTrack, c.header.lastTrack) << c.name;
        }
    }
}

// One row of the geometry table. Unlike the header table, the four counts are compared for refused
// headers too, so they need real values in every row.
struct GeometryCase {
    MsaHeader header;
    GeometryError error;
    std::uint32_t tracks;
    std::uint32_t sides;
    std::uint64_t records;
    std::uint64_t bytes;
};

// Tracks are last minus first plus one, or 0 when reversed; sides are the field plus one; records
// are tracks times sides; bytes are records times sectors times 512. So {9, 1, 0, 79} gives 80 * 2
// = 160 records and 160 * 9 * 512 = 737280 bytes. The extreme rows guard the integer widths:
// tracks 0 to 0xFFFF make 65536, which no 16-bit value holds, and 80 * 65536 * 4608 bytes exceed
// 32 bits.
TEST(CheckGeometry, CountsAreExactAndBadFieldsAreRefused) {
    const GeometryCase cases[] = {
        {{9, 1, 0, 79}, GeometryError::None, 80, 2, 160, 737280},
        {{10, 0, 0, 81}, GeometryError::None, 82, 1, 82, 419840},
        {{50, 1, 0, 0xFFFF}, GeometryError::None, 65536, 2, 131072, 131072ULL * 25600},
        {{9, 1, 7, 7}, GeometryError::None, 1, 2, 2, 9216},
        {{51, 1, 0, 79}, GeometryError::TooManySectors, 80, 2, 160, 160ULL * 51 * 512},
        // Too many sectors is named even when other fields are bad as well.
        {{0xFFFF, 5, 9, 1}, GeometryError::TooManySectors, 0, 6, 0, 0},
        {{0, 1, 0, 79}, GeometryError::NoSectors, 80, 2, 160, 0},
        {{9, 2, 0, 79}, GeometryError::BadSides, 80, 3, 240, 240ULL * 4608},
        {{9, 0xFFFF, 0, 79}, GeometryError::BadSides, 80, 65536, 80ULL * 65536, 80ULL * 65536 * 4608},
        {{9, 1, 5, 4}, GeometryError::TracksReversed, 0, 2, 0, 0},
        {{9, 1, 0xFFFF, 79}, GeometryError::TracksReversed, 0, 2, 0, 0},
    };
    for (const GeometryCase& c : cases) {
        const MsaHeader& h = c.header;
        SCOPED_TRACE(testing::Message() << h.sectorsPerTrack << " sectors, sides field " << h.sidesField
                                        << ", tracks " << h.firstTrack << "-" << h.lastTrack);
        EXPECT_EQ(CheckGeometry(h), c.error);
        EXPECT_EQ(TrackCount(h), c.tracks);
        EXPECT_EQ(SideCount(h), c.sides);
        EXPECT_EQ(RecordCount(h), c.records);
        EXPECT_EQ(ImageBytes(h), c.bytes);
    }
}

// One row of the expander table. `offset` counts from the start of `packed` to the first byte of
// the failing item, not to the byte where the data ran out.
struct ExpandCase {
    const char* name;
    Bytes packed;
    RecordError error;
    Bytes expected;      // with None: the whole expansion
    std::size_t offset;  // with an error: where the failing item starts
};

// The parentheses matter: braces would ask for a list of two byte values instead of `count`
// copies.
Bytes Repeat(const std::uint8_t value, const std::size_t count) {
    return Bytes(count, value);
}

// A run is the marker 0xE5, the byte to repeat and a big-endian count, so 0xE5 0x42 0x00 0x03
// yields three 0x42. A literal 0xE5 has to be written as a run of one. The count 0x6400 is 25600,
// exactly the largest track; from there one more byte, whether by a longer count, a second run or
// a literal, must be an overflow.
TEST(ExpandTrack, DecodesRunsAndLiteralsAndStopsAtBadItems) {
    const ExpandCase cases[] = {
        {"empty record", {}, RecordError::None, {}, 0},
        {"full-track run", {0xE5, 0x00, 0x12, 0x00}, RecordError::None, Repeat(0, 4608), 0},
        {"literals around a run",
         {0x41, 0xE5, 0x42, 0x00, 0x03, 0x43},
         RecordError::None,
         {0x41, 0x42, 0x42, 0x42, 0x43},
         0},
        {"escaped marker byte", {0xE5, 0xE5, 0x00, 0x01}, RecordError::None, {0xE5}, 0},
        {"run of count 0", {0xE5, 0x07, 0x00, 0x00}, RecordError::None, {}, 0},
        {"count 0 between literals",
         {0x01, 0xE5, 0x07, 0x00, 0x00, 0x02},
         RecordError::None,
         {0x01, 0x02},
         0},
        {"runs back to back", {0xE5, 1, 0, 2, 0xE5, 2, 0, 1}, RecordError::None, {1, 1, 2}, 0},
        {"exactly the largest track", {0xE5, 0xAA, 0x64, 0x00}, RecordError::None, Repeat(0xAA, 25600), 0},
        {"two runs filling the largest track",
         {0xE5, 1, 0x32, 0x00, 0xE5, 2, 0x32, 0x00},
         RecordError::None,
         Concat(Repeat(1, 12800), Repeat(2, 12800)),
         0},
        {"marker as the last byte", {0x41, 0x42, 0xE5}, RecordError::RunCutShort, {}, 2},
        {"run missing its count", {0x41, 0xE5, 0x00}, RecordError::RunCutShort, {}, 1},
        {"run missing the count's low byte", {0xE5, 0x00, 0x12}, RecordError::RunCutShort, {}, 0},
        {"run one byte too long", {0xE5, 0xAA, 0x64, 0x01}, RecordError::TrackOverflow, {}, 0},
        {"run past a full track",
         {0xE5, 0, 0x64, 0x00, 0xE5, 0, 0x00, 0x01},
         RecordError::TrackOverflow,
         {},
         4},
        {"literal past a full track",
         Concat({0xE5, 0, 0x64, 0x00}, {0x33, 0x34}),
         RecordError::TrackOverflow,
         {},
         4},
        {"largest count", {0xE5, 0, 0xFF, 0xFF}, RecordError::TrackOverflow, {}, 0},
    };
    for (const ExpandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The track sits between guard bytes that must never change.
        std::vector<std::uint8_t> memory(MaxTrackBytes + 64, 0x5A);
        // Leaves 32 guard bytes on either side, which is where the 64 extra bytes of `memory` go.
        const std::span<std::uint8_t> track(memory.data() + 32, MaxTrackBytes);
        const ExpandResult result = ExpandTrack(c.packed, track);
        EXPECT_EQ(result.error, c.error);
        if (c.error == RecordError::None) {
            // The sizes must agree first, because the comparison below looks only at the expected
            // length and would miss surplus output.
            ASSERT_EQ(result.size, c.expected.size());
            EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), track.begin()));
        } else {
            EXPECT_EQ(result.offset, c.offset);
        }
        // The guards are checked for failing records as well, since an overflow must be noticed
        // before anything is written past the track.
        EXPECT_TRUE(std::all_of(memory.begin(), memory.begin() + 32, [](auto b) { return b == 0x5A; }));
        EXPECT_TRUE(std::all_of(memory.end() - 32, memory.end(), [](auto b) { return b == 0x5A; }));
    }
}

TEST(ExpandTrack, RespectsASmallerDestination) {
    // The destination is the limit, not the buffer behind it.
    std::array<std::uint8_t, 8> memory{};
    // The fill differs from every literal used here, so a fifth byte written past the four-byte
    // destination would be seen in memory[4].
    memory.fill(0x77);
    const Bytes literals = {1, 2, 3, 4, 5};
    // Four literals fit and the one at index 4 does not, hence the offset of 4 expected below.
    const ExpandResult overflow = ExpandTrack(literals, std::span<std::uint8_t>(memory.data(), 4));
    EXPECT_EQ(overflow.error, RecordError::TrackOverflow);
    EXPECT_EQ(overflow.offset, 4u);
    EXPECT_EQ(memory[4], 0x77);
    // Filling the destination to its last byte is a success, not an overflow.
    const ExpandResult fits = ExpandTrack(Bytes{1, 2, 3, 4}, std::span<std::uint8_t>(memory.data(), 4));
    EXPECT_EQ(fits.error, RecordError::None);
    EXPECT_EQ(fits.size, 4u);
}

// The expander copies short items a word at a time and long ones with the
// C library; a decoder that takes one byte at a time must agree with it on
// every record, at every item length around the word size and the short
// item size, and at every position of the end of the record and of the
// track, errors and their offsets included.
ExpandResult ExpandByteByByte(const Bytes& packed, const std::size_t capacity, Bytes& track) {
    // The test passes the same vector for two decodes in a row, so leftovers must go first.
    track.clear();
    std::size_t in = 0;
    while (in < packed.size()) {
        if (packed[in] != RunMarker) {
            // A literal needs one free byte, so the check comes before the append, and `in` still
            // points at the refused literal when it is returned as the offset.
            if (track.size() == capacity) {
                return {RecordError::TrackOverflow, track.size(), in};
            }
            track.push_back(packed[in++]);
            continue;
        }
        // The loop condition keeps `in` below the size, so the subtraction cannot wrap. This check
        // must precede the reading of the count, and it makes a cut run report RunCutShort even
        // when the track is already full.
        if (packed.size() - in < RunItemSize) {
            return {RecordError::RunCutShort, track.size(), in};
        }
        const std::size_t count = ReadBigEndianWord(packed.data() + in + 2);
        // The track never grows past `capacity`, so the free space cannot wrap below zero. A count
        // of 0 passes even on a full track and adds nothing.
        if (count > capacity - track.size()) {
            return {RecordError::TrackOverflow, track.size(), in};
        }
        track.insert(track.end(), count, packed[in + 1]);
        in += RunItemSize;
    }
    return {RecordError::None, track.size(), in};
}

TEST(ExpandTrack, AgreesWithAByteAtATimeDecoder) {
    // The fixed seed makes a failing round repeatable with the same standard library; the
    // distribution's algorithm, and so the records, may differ in another.
    std::mt19937 random(1220);
    // Gives 0 to bound - 1, so `bound` must be at least 1; the callers add one where a size may be
    // 0.
    const auto below = [&random](const std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    };
    for (int round = 0; round < 4000; ++round) {
        Bytes packed;
        const std::size_t items = 1 + below(12);
        for (std::size_t i = 0; i < items; ++i) {
            if (below(2) == 0) {
                // Literal spans of 0 to 40 bytes, none of them a marker.
                for (std::size_t n = below(41); n > 0; --n) {
                    // Values stay below RunMarker, so no literal can be taken for the start of a
                    // run.
                    packed.push_back(static_cast<std::uint8_t>(below(RunMarker)));
                }
            } else {
                // Three runs in four are shorter than 40 bytes to dwell on the short-copy path;
                // the rest reach up to 2999, stored as 0x0B 0xB7.
                const std::size_t count = below(4) == 0 ? below(3000) : below(40);
                packed.insert(packed.end(), {RunMarker, static_cast<std::uint8_t>(below(256)),
                                             static_cast<std::uint8_t>(count >> 8),
                                             static_cast<std::uint8_t>(count & 0xFF)});
            }
        }
        // Now and then the record ends inside a run.
        if (below(8) == 0) {
            // Adds one to three bytes, fewer than a whole run item. All earlier items are
            // complete, so the first added marker begins a run that cannot finish.
            packed.resize(packed.size() + 1 + below(3), RunMarker);
        }
        Bytes expected;
        // This first decode only finds how far the record expands, in order to choose a capacity
        // near that size; its bytes are replaced by the second decode.
        const ExpandResult full = ExpandByteByByte(packed, MaxTrackBytes, expected);
        // Destinations around the expansion's own size, and some smaller.
        const std::size_t capacity = below(3) == 0 ? below(full.size + 1) : full.size + below(20);
        SCOPED_TRACE(testing::Message() << "round " << round << ", capacity " << capacity);
        const ExpandResult reference = ExpandByteByByte(packed, capacity, expected);

        std::vector<std::uint8_t> memory(capacity + 64, 0x5A);
        const ExpandResult result =
            ExpandTrack(packed, std::span<std::uint8_t>(memory.data() + 32, capacity));
        ASSERT_EQ(result.error, reference.error);
        if (reference.error == RecordError::None) {
            ASSERT_EQ(result.size, reference.size);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), memory.begin() + 32));
        } else {
            EXPECT_EQ(result.offset, reference.offset);
        }
        ASSERT_TRUE(std::all_of(memory.begin(), memory.begin() + 32, [](auto b) { return b == 0x5A; }));
        ASSERT_TRUE(std::all_of(memory.end() - 32, memory.end(), [](auto b) { return b == 0x5A; }));
    }
}

TEST(PackTrack, TheTestEncoderRoundTrips) {
    // The other tests build their images with this encoder, so it has to be
    // right: every byte value, runs of every length around the threshold.
    Bytes track;
    // Lengths cycle from 1 to 9 as the values go up; 0xE5 is 229, and 229 % 9 + 1 gives five
    // copies of the marker itself.
    for (int value = 0; value < 256; ++value) {
        track.insert(track.end(), static_cast<std::size_t>(value % 9 + 1), static_cast<std::uint8_t>(value));
    }
    // A count word holds at most 65535, so this stretch cannot be packed as a single run; the
    // encoder has to split it.
    track.insert(track.end(), 70000, 0xE5);
    // The destination has exactly the original size, so one byte too many would be an overflow and
    // one too few a size mismatch.
    std::vector<std::uint8_t> out(track.size());
    const Bytes packed = test::PackTrack(track);
    const ExpandResult result = ExpandTrack(packed, out);
    ASSERT_EQ(result.error, RecordError::None);
    ASSERT_EQ(result.size, track.size());
    EXPECT_EQ(out, track);
}

}  // namespace
}  // namespace varnolt
