// The header reader, the RLE expander and the texts, on bytes in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "msa_builder.h"
#include "msa_format.h"
#include "texts/texts.h"
#include "track_conversion.h"
#include "varnolt.h"

namespace varnolt {
namespace {

using test::Bytes;
using test::Concat;

// One header to parse and the outcome wanted. `header` is compared only when `error` is
// VARNOLT_OK, so refused cases leave it as {}.
struct HeaderCase {
    const char* name;
    Bytes bytes;
    varnolt_error error;
    varnolt_header header;  // when error is VARNOLT_OK
};

// The magic is judged before the length: one byte of it, or none, is not an MSA file, while the
// whole magic with fewer than ten bytes is a header cut short. Words are big-endian (0x12, 0x34
// gives 0x1234), and an eleventh byte is ignored. A sides field of 0xFFFF parses, because judging
// the fields is left to varnolt_check_geometry.
TEST(ParseHeader, ReadsTheFiveWordsOrSaysWhyNot) {
    const HeaderCase cases[] = {
        {"empty", {}, VARNOLT_E_NOT_MSA, {}},
        {"one byte of the magic", {0x0E}, VARNOLT_E_NOT_MSA, {}},
        {"magic the wrong way round", {0x0F, 0x0E, 0, 9, 0, 1, 0, 0, 0, 0x4F}, VARNOLT_E_NOT_MSA, {}},
        {"magic only", {0x0E, 0x0F}, VARNOLT_E_HEADER_CUT_SHORT, {}},
        {"nine bytes", {0x0E, 0x0F, 0, 9, 0, 1, 0, 0, 0}, VARNOLT_E_HEADER_CUT_SHORT, {}},
        {"double-sided 9 sectors", {0x0E, 0x0F, 0, 9, 0, 1, 0, 0, 0, 0x4F}, VARNOLT_OK, {9, 1, 0, 79}},
        {"high bytes count",
         {0x0E, 0x0F, 0x12, 0x34, 0xFF, 0xFF, 0xAB, 0xCD, 0x01, 0x02, 0x99},
         VARNOLT_OK,
         {0x1234, 0xFFFF, 0xABCD, 0x0102}},
    };
    for (const HeaderCase& c : cases) {
        // Filled with 7s, a value no accepted case expects in its first field, so that a refused
        // parse which wrote to the header would show.
        varnolt_header header{7, 7, 7, 7};
        const varnolt_refusal refusal = varnolt_parse_header(c.bytes.data(), c.bytes.size(), &header);
        EXPECT_EQ(refusal.error, c.error) << c.name;
        if (c.error == VARNOLT_OK) {
            EXPECT_EQ(header.sectors_per_track, c.header.sectors_per_track) << c.name;
            EXPECT_EQ(header.sides_field, c.header.sides_field) << c.name;
            EXPECT_EQ(header.first_track, c.header.first_track) << c.name;
            EXPECT_EQ(header.last_track, c.header.last_track) << c.name;
        } else {
            EXPECT_EQ(header.sectors_per_track, 7) << c.name << ": a refused header is not written";
        }
        if (c.error == VARNOLT_E_HEADER_CUT_SHORT) {
            // The refusal carries how many bytes there were, 2 for the magic alone and 9 for the
            // longest header that is still cut short.
            EXPECT_EQ(refusal.about.header_bytes, c.bytes.size()) << c.name;
        }
    }
}

// One header with its verdict and its counts. The counts are expected for refused headers too.
// `bytes` needs 64 bits: 80 tracks of 65536 sides at 4608 bytes each make 24159191040.
struct GeometryCase {
    varnolt_header header;
    varnolt_error error;
    std::uint32_t tracks;
    std::uint32_t sides;
    std::uint64_t records;
    std::uint64_t bytes;
};

// Tracks are last - first + 1, sides are the field + 1, records are their product, and each record
// stands for sectors * 512 bytes. For {9, 1, 0, 79} that is 80 * 2 = 160 records of 4608 bytes,
// 737280 in all.
TEST(CheckGeometry, CountsAreExactAndBadFieldsAreRefused) {
    const GeometryCase cases[] = {
        {{9, 1, 0, 79}, VARNOLT_OK, 80, 2, 160, 737280},
        {{10, 0, 0, 81}, VARNOLT_OK, 82, 1, 82, 419840},
        {{50, 1, 0, 0xFFFF}, VARNOLT_OK, 65536, 2, 131072, 131072ULL * 25600},
        {{9, 1, 7, 7}, VARNOLT_OK, 1, 2, 2, 9216},
        {{51, 1, 0, 79}, VARNOLT_E_TOO_MANY_SECTORS, 80, 2, 160, 160ULL * 51 * 512},
        // Too many sectors is named even when other fields are bad as well.
        {{0xFFFF, 5, 9, 1}, VARNOLT_E_TOO_MANY_SECTORS, 0, 6, 0, 0},
        {{0, 1, 0, 79}, VARNOLT_E_NO_SECTORS, 80, 2, 160, 0},
        {{9, 2, 0, 79}, VARNOLT_E_BAD_SIDES, 80, 3, 240, 240ULL * 4608},
        {{9, 0xFFFF, 0, 79}, VARNOLT_E_BAD_SIDES, 80, 65536, 80ULL * 65536, 80ULL * 65536 * 4608},
        {{9, 1, 5, 4}, VARNOLT_E_TRACKS_REVERSED, 0, 2, 0, 0},
        {{9, 1, 0xFFFF, 79}, VARNOLT_E_TRACKS_REVERSED, 0, 2, 0, 0},
    };
    for (const GeometryCase& c : cases) {
        const varnolt_header& h = c.header;
        SCOPED_TRACE(testing::Message() << h.sectors_per_track << " sectors, sides field " << h.sides_field
                                        << ", tracks " << h.first_track << "-" << h.last_track);
        const varnolt_refusal refusal = varnolt_check_geometry(&h);
        EXPECT_EQ(refusal.error, c.error);
        if (c.error != VARNOLT_OK) {
            // The refusal holds the header itself because the texts for bad geometry print its
            // fields, as the RefusalText cases show.
            EXPECT_EQ(std::memcmp(&refusal.about.header, &h, sizeof h), 0) << "the refusal has the header";
        }
        // These four run for refused headers as well, so the counting functions must cope with
        // fields that varnolt_check_geometry rejects. Reversed tracks such as 5 to 4 or 0xFFFF to
        // 79 count as 0 tracks and must not wrap round to a huge number.
        EXPECT_EQ(varnolt_track_count(&h), c.tracks);
        EXPECT_EQ(varnolt_side_count(&h), c.sides);
        EXPECT_EQ(varnolt_record_count(&h), c.records);
        EXPECT_EQ(varnolt_image_bytes(&h), c.bytes);
    }
}

// One packed record and what expanding it gives. `offset` is where the failing item begins, not
// the byte at which the fault was noticed: in {0x41, 0xE5, 0x00} it is 1, the marker's place.
struct ExpandCase {
    const char* name;
    Bytes packed;
    varnolt_error error;
    Bytes expected;      // with VARNOLT_OK: the whole expansion
    std::size_t offset;  // with an error: where the failing item starts
};

// The parentheses matter: with braces the two arguments would be taken as a list of two elements.
Bytes Repeat(const std::uint8_t value, const std::size_t count) {
    return Bytes(count, value);
}

// A run is four bytes: the marker 0xE5, the value, then a big-endian count. {0xE5, 0xAA, 0x64,
// 0x00} gives 0x6400 = 25600 bytes and just fits; a low byte of 0x01 makes it 25601 and the run is
// refused. A literal 0xE5 can only be written as a run of it, and a count of 0 is valid and yields
// nothing.
TEST(ExpandTrack, DecodesRunsAndLiteralsAndStopsAtBadItems) {
    const ExpandCase cases[] = {
        {"empty record", {}, VARNOLT_OK, {}, 0},
        {"full-track run", {0xE5, 0x00, 0x12, 0x00}, VARNOLT_OK, Repeat(0, 4608), 0},
        {"literals around a run",
         {0x41, 0xE5, 0x42, 0x00, 0x03, 0x43},
         VARNOLT_OK,
         {0x41, 0x42, 0x42, 0x42, 0x43},
         0},
        {"escaped marker byte", {0xE5, 0xE5, 0x00, 0x01}, VARNOLT_OK, {0xE5}, 0},
        {"run of count 0", {0xE5, 0x07, 0x00, 0x00}, VARNOLT_OK, {}, 0},
        {"count 0 between literals", {0x01, 0xE5, 0x07, 0x00, 0x00, 0x02}, VARNOLT_OK, {0x01, 0x02}, 0},
        {"runs back to back", {0xE5, 1, 0, 2, 0xE5, 2, 0, 1}, VARNOLT_OK, {1, 1, 2}, 0},
        {"exactly the largest track", {0xE5, 0xAA, 0x64, 0x00}, VARNOLT_OK, Repeat(0xAA, 25600), 0},
        {"two runs filling the largest track",
         {0xE5, 1, 0x32, 0x00, 0xE5, 2, 0x32, 0x00},
         VARNOLT_OK,
         Concat(Repeat(1, 12800), Repeat(2, 12800)),
         0},
        {"marker as the last byte", {0x41, 0x42, 0xE5}, VARNOLT_E_RUN_CUT_SHORT, {}, 2},
        {"run missing its count", {0x41, 0xE5, 0x00}, VARNOLT_E_RUN_CUT_SHORT, {}, 1},
        {"run missing the count's low byte", {0xE5, 0x00, 0x12}, VARNOLT_E_RUN_CUT_SHORT, {}, 0},
        {"run one byte too long", {0xE5, 0xAA, 0x64, 0x01}, VARNOLT_E_TRACK_OVERFLOW, {}, 0},
        {"run past a full track",
         {0xE5, 0, 0x64, 0x00, 0xE5, 0, 0x00, 0x01},
         VARNOLT_E_TRACK_OVERFLOW,
         {},
         4},
        {"literal past a full track",
         Concat({0xE5, 0, 0x64, 0x00}, {0x33, 0x34}),
         VARNOLT_E_TRACK_OVERFLOW,
         {},
         4},
        {"largest count", {0xE5, 0, 0xFF, 0xFF}, VARNOLT_E_TRACK_OVERFLOW, {}, 0},
    };
    for (const ExpandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The track sits between guard bytes that must never change.
        std::vector<std::uint8_t> memory(MaxTrackBytes + 64, 0x5A);
        const std::span<std::uint8_t> track(memory.data() + 32, MaxTrackBytes);
        const ExpandResult result = ExpandTrack(c.packed, track);
        EXPECT_EQ(result.error, c.error);
        if (c.error == VARNOLT_OK) {
            // An assertion, since the comparison of contents below means nothing if the sizes
            // differ. It leaves the whole test, so later cases do not run.
            ASSERT_EQ(result.size, c.expected.size());
            // `taken` has two readings: after success it is the whole record's length, after an
            // error the offset of the item that failed.
            EXPECT_EQ(result.taken, c.packed.size());
            EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), track.begin()));
        } else {
            EXPECT_EQ(result.taken, c.offset);
        }
        // Checked after refused records too: a run that is too long must be turned down before any
        // of it lands past the track.
        EXPECT_TRUE(std::all_of(memory.begin(), memory.begin() + 32, [](auto b) { return b == 0x5A; }));
        EXPECT_TRUE(std::all_of(memory.end() - 32, memory.end(), [](auto b) { return b == 0x5A; }));
    }
}

// Five literals go into a span of 4 bytes with more memory behind it. The first four are written
// and counted in `size`, the fifth is refused at offset 4, and memory[4] keeps its 0x77.
TEST(ExpandTrack, RespectsASmallerDestination) {
    // The destination is the limit, not the buffer behind it.
    std::array<std::uint8_t, 8> memory{};
    memory.fill(0x77);
    const Bytes literals = {1, 2, 3, 4, 5};
    const ExpandResult overflow = ExpandTrack(literals, std::span<std::uint8_t>(memory.data(), 4));
    EXPECT_EQ(overflow.error, VARNOLT_E_TRACK_OVERFLOW);
    EXPECT_EQ(overflow.taken, 4u);
    EXPECT_EQ(overflow.size, 4u);
    EXPECT_EQ(memory[4], 0x77);
    const ExpandResult fits = ExpandTrack(Bytes{1, 2, 3, 4}, std::span<std::uint8_t>(memory.data(), 4));
    EXPECT_EQ(fits.error, VARNOLT_OK);
    EXPECT_EQ(fits.size, 4u);
}

// The expander copies short items a word at a time and long ones with the
// C library; a decoder that takes one byte at a time must agree with it on
// every record, at every item length around the word size and the short
// item size, and at every position of the end of the record and of the
// track, errors and their offsets included.
ExpandResult ExpandByteByByte(const Bytes& packed, const std::size_t capacity, Bytes& track) {
    // Cleared here so that a caller can pass the same vector again, as the comparison test does
    // for its two passes.
    track.clear();
    std::size_t in = 0;
    while (in < packed.size()) {
        if (packed[in] != RunMarker) {
            if (track.size() == capacity) {
                return {VARNOLT_E_TRACK_OVERFLOW, in, track.size()};
            }
            track.push_back(packed[in++]);
            continue;
        }
        // `in` is below the size, so the subtraction cannot wrap. This check comes before the one
        // for room, so a run cut short at the end of a full track is reported as cut short and not
        // as an overflow.
        if (packed.size() - in < RunItemSize) {
            return {VARNOLT_E_RUN_CUT_SHORT, in, track.size()};
        }
        const std::size_t count = ReadBigEndianWord(packed.data() + in + 2);
        // The track never grows past the capacity, so the difference cannot wrap. A run that does
        // not fit is refused whole, with none of it written, and a run of count 0 passes even when
        // the track is full.
        if (count > capacity - track.size()) {
            return {VARNOLT_E_TRACK_OVERFLOW, in, track.size()};
        }
        track.insert(track.end(), count, packed[in + 1]);
        in += RunItemSize;
    }
    return {VARNOLT_OK, in, track.size()};
}

TEST(ExpandTrack, AgreesWithAByteAtATimeDecoder) {
    // The fixed seed makes a failing round repeatable with the same standard library; the
    // distribution's results may differ between libraries.
    std::mt19937 random(1220);
    const auto below = [&random](const std::size_t bound) {
        // The distribution includes both ends, hence the - 1. `bound` must be at least 1, as 0
        // would wrap to the largest size_t.
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    };
    for (int round = 0; round < 4000; ++round) {
        Bytes packed;
        const std::size_t items = 1 + below(12);
        for (std::size_t i = 0; i < items; ++i) {
            if (below(2) == 0) {
                // Literal spans of 0 to 40 bytes, and now and then up to
                // 200 (searched 64 bytes at a time), none of them a marker.
                for (std::size_t n = below(4) == 0 ? below(201) : below(41); n > 0; --n) {
                    packed.push_back(static_cast<std::uint8_t>(below(RunMarker)));
                }
            } else {
                // Three runs in four are shorter than 40 bytes, count 0 included, and the others
                // go up to 2999. The count is stored high byte first: 2999 is 0x0BB7, so 0x0B then
                // 0xB7.
                const std::size_t count = below(4) == 0 ? below(3000) : below(40);
                packed.insert(packed.end(), {RunMarker, static_cast<std::uint8_t>(below(256)),
                                             static_cast<std::uint8_t>(count >> 8),
                                             static_cast<std::uint8_t>(count & 0xFF)});
            }
        }
        // Now and then the record ends inside a run.
        if (below(8) == 0) {
            // Adds one to three marker bytes. The first opens a run and the others stand as its
            // value and count, always too few for the four bytes a run needs.
            packed.resize(packed.size() + 1 + below(3), RunMarker);
        }
        Bytes expected;
        // This first pass only finds the size to choose a capacity from. Twelve long runs can
        // exceed MaxTrackBytes, in which case it is the size reached before the overflow.
        const ExpandResult full = ExpandByteByByte(packed, MaxTrackBytes, expected);
        // Destinations around the expansion's own size, and some smaller.
        const std::size_t capacity = below(3) == 0 ? below(full.size + 1) : full.size + below(20);
        SCOPED_TRACE(testing::Message() << "round " << round << ", capacity " << capacity);
        // The second pass, at the capacity really used, replaces `expected` and is what
        // ExpandTrack is held to.
        const ExpandResult reference = ExpandByteByByte(packed, capacity, expected);

        // Sized to the capacity, so the rear guard starts right where the destination ends and a
        // word-sized copy that strays by one byte is caught.
        std::vector<std::uint8_t> memory(capacity + 64, 0x5A);
        const ExpandResult result =
            ExpandTrack(packed, std::span<std::uint8_t>(memory.data() + 32, capacity));
        // Whether it stopped at the end or at a bad item, the expansion of
        // what it took is there.
        ASSERT_EQ(result.error, reference.error);
        ASSERT_EQ(result.taken, reference.taken);
        // On an overflow inside a literal span this demands that the span be copied up to the last
        // free byte, as the byte-wise decoder does.
        ASSERT_EQ(result.size, reference.size);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), memory.begin() + 32));
        ASSERT_TRUE(std::all_of(memory.begin(), memory.begin() + 32, [](auto b) { return b == 0x5A; }));
        ASSERT_TRUE(std::all_of(memory.end() - 32, memory.end(), [](auto b) { return b == 0x5A; }));
    }
}

TEST(PackTrack, TheTestEncoderRoundTrips) {
    // The other tests build their images with this encoder, so it has to be
    // right: every byte value, runs of every length around the threshold.
    Bytes track;
    for (int value = 0; value < 256; ++value) {
        // Run lengths cycle from 1 to 9 as the value rises, so value 8 comes nine times and value
        // 9 once. The marker's own value, 229, comes five times.
        track.insert(track.end(), static_cast<std::size_t>(value % 9 + 1), static_cast<std::uint8_t>(value));
    }
    // More than the 65535 a 16-bit count can hold, so the encoder has to split it into several
    // runs, and of the marker byte, which cannot be left as literals.
    track.insert(track.end(), 70000, 0xE5);
    // Far larger than a real track: ExpandTrack is bounded by the span it is given, not by
    // MaxTrackBytes.
    std::vector<std::uint8_t> out(track.size());
    const Bytes packed = test::PackTrack(track);
    const ExpandResult result = ExpandTrack(packed, out);
    ASSERT_EQ(result.error, VARNOLT_OK);
    ASSERT_EQ(result.size, track.size());
    EXPECT_EQ(out, track);
}

// The braces zero the whole refusal, so details that a caller does not set are 0.
varnolt_refusal Refusal(const varnolt_error error) {
    varnolt_refusal refusal{};
    refusal.error = error;
    return refusal;
}

varnolt_refusal WithHeaderBytes(const std::uint32_t bytes) {
    varnolt_refusal refusal = Refusal(VARNOLT_E_HEADER_CUT_SHORT);
    refusal.about.header_bytes = bytes;
    return refusal;
}

varnolt_refusal WithHeader(const varnolt_error error, const varnolt_header& header) {
    varnolt_refusal refusal = Refusal(error);
    refusal.about.header = header;
    return refusal;
}

// The fault's fields are, in order, the record's number counted from 1, the number of records, the
// record's packed length and the offset within it; each text prints only those it needs.
varnolt_refusal WithRecord(const varnolt_error error, const varnolt_record_fault& fault) {
    varnolt_refusal refusal = Refusal(error);
    refusal.about.record = fault;
    return refusal;
}

TEST(RefusalText, EveryCodeHasTheProgramsWords) {
    varnolt_refusal index = Refusal(VARNOLT_E_INDEX_TOO_SMALL);
    // The records the image has come first, then the entries there is room for.
    index.about.index = {164, 160};
    varnolt_refusal track = Refusal(VARNOLT_E_NO_SUCH_TRACK);
    track.about.track = {85, 1};
    const struct {
        varnolt_refusal refusal;
        const char* text;
    } cases[] = {
        {Refusal(VARNOLT_OK), ""},
        {Refusal(VARNOLT_E_NOT_MSA), "not an MSA file."},
        {WithHeaderBytes(6), "header is cut short (6 of 10 bytes)"},
        {WithHeader(VARNOLT_E_TOO_MANY_SECTORS, {51, 1, 0, 79}),
         "Sorry, can't handle more than 50 sectors per track."},
        {WithHeader(VARNOLT_E_NO_SECTORS, {0, 1, 0, 79}), "bad header: 0 sectors per track"},
        {WithHeader(VARNOLT_E_BAD_SIDES, {9, 65535, 0, 79}), "bad header: sides field is 65535, not 0 or 1"},
        {WithHeader(VARNOLT_E_TRACKS_REVERSED, {9, 1, 65535, 4}),
         "bad header: first track 65535 is above last track 4"},
        {WithRecord(VARNOLT_E_RECORD_CUT_SHORT, {4, 160, 0, 0}), "track record 4 of 160 is cut short"},
        {WithRecord(VARNOLT_E_RECORD_TOO_LONG, {2, 2, 65535, 0}),
         "track record 2 of 2 is 65535 bytes long, more than 25600"},
        {WithRecord(VARNOLT_E_RUN_CUT_SHORT, {131072, 131072, 25600, 25599}),
         "track record 131072 of 131072 ends inside a run at byte 25599"},
        {WithRecord(VARNOLT_E_TRACK_OVERFLOW, {1, 2, 8, 4}),
         "track record 1 of 2 expands to more than 25600 bytes"},
        {Refusal(VARNOLT_E_READ_FAILED), "cannot be read"},
        {index, "has 164 track records, more than the index's room for 160"},
        {track, "has no track 85 side 1"},
        {WithRecord(VARNOLT_E_TRACK_ROOM_TOO_SMALL, {3, 160, 900, 12}),
         "the room given is too small for track record 3 of 160"},
        {WithRecord(VARNOLT_E_NOT_AS_INDEXED, {7, 160, 4608, 0}),
         "track record 7 of 160 is not where the index has it"},
    };
    // A new error code without a case here stops the build. It compares numbers only, so a code
    // listed twice in place of another would pass.
    static_assert(std::size(cases) == VARNOLT_ERROR_COUNT, "one case for each code");
    for (const auto& c : cases) {
        EXPECT_EQ(RefusalText(c.refusal), c.text);
    }
}

// The return value is the length of the whole text whatever the room, so a caller can tell that it
// was cut. The text is 35 characters long, so a room of 36 is the first to hold it with its
// terminator, and the loop goes on to 37.
TEST(RefusalText, IsCutToItsRoomAndCountsTheWhole) {
    const varnolt_refusal refusal = WithHeaderBytes(6);
    const std::string whole = "header is cut short (6 of 10 bytes)";
    for (std::size_t room = 0; room <= whole.size() + 2; ++room) {
        std::array<char, 64> text{};
        text.fill('#');
        EXPECT_EQ(varnolt_refusal_text(&refusal, text.data(), room), whole.size());
        if (room > 0) {
            // One byte of the room goes to the terminator: a room of 10 keeps the nine characters
            // "header is", and a room of 1 gives an empty string.
            const std::size_t kept = std::min(room - 1, whole.size());
            EXPECT_EQ(std::string(text.data()), whole.substr(0, kept)) << room;
        }
        // text[room] is the first byte beyond the room. With a room of 0 it is text[0], so not
        // even a terminator may be written.
        EXPECT_EQ(text[room], '#') << "nothing written past the room of " << room;
    }
}

// The lines are built even from headers that varnolt_check_geometry refuses, such as 65536 sides
// with reversed tracks. 3355443200 is above the largest signed 32-bit number and must not come out
// negative.
TEST(SummaryAndWarning, CarryTheirNumbers) {
    EXPECT_EQ(SummaryLine({9, 1, 0, 79}), "80 tracks, 2 sides, 9 sectors per track: 737280 bytes.");
    EXPECT_EQ(SummaryLine({50, 1, 0, 65535}),
              "65536 tracks, 2 sides, 50 sectors per track: 3355443200 bytes.");
    EXPECT_EQ(SummaryLine({65535, 65535, 65535, 0}),
              "0 tracks, 65536 sides, 65535 sectors per track: 0 bytes.");
    // The record's number, the record count, the size and the full size all reach the text; the
    // letter 'c' does not.
    EXPECT_EQ(ShortTrackWarning({7, 160, 4000, 4608, 'c'}),
              "warning: track record 7 of 160 expands to 4000 bytes, not 4608");
}

}  // namespace
}  // namespace varnolt
