// An index serves a track's true bytes or refuses it: a reader that said
// once, while the index was built, that the image ends there (a card read
// that returned no bytes), an index used with another image, or a file
// that changed after it was indexed, never give another record's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "msa_builder.h"
#include "test_kit.h"
#include "texts/texts.h"
#include "varnolt.h"

namespace varnolt {
namespace {

using test::Bytes;

// Whole reads of an image in memory, except that call number `zeroAt`
// (from 0) returns 0, as if the image ended there.
struct ZeroOnce {
    const Bytes* image = nullptr;
    std::uint64_t zeroAt = ~std::uint64_t{0};
    std::uint64_t calls = 0;

    static std::int32_t Read(void* const context, const std::uint32_t offset, std::uint8_t* const into,
                             const std::uint32_t size) {
        ZeroOnce& reader = *static_cast<ZeroOnce*>(context);
        if (reader.calls++ == reader.zeroAt || offset >= reader.image->size()) {
            return 0;
        }
        const auto count =
            static_cast<std::uint32_t>(std::min<std::size_t>(size, reader.image->size() - offset));
        std::memcpy(into, reader.image->data() + offset, count);
        return static_cast<std::int32_t>(count);
    }
};

// Each record's track as a clean read of `image` gives it, or nothing for
// a record that is refused.
std::vector<std::optional<Bytes>> TrueTracks(const Bytes& image) {
    std::vector<std::uint32_t> offsets(VARNOLT_INDEX_ENTRIES(84, 2));
    varnolt_index index{};
    varnolt_memory_image memory{image.data(), static_cast<std::uint32_t>(image.size())};
    std::vector<std::optional<Bytes>> tracks;
    if (varnolt_build_index(varnolt_read_memory, &memory, offsets.data(), offsets.size(), &index).error !=
        VARNOLT_OK) {
        return tracks;
    }
    const std::uint32_t sides = varnolt_side_count(&index.header);
    Bytes room(VARNOLT_MAX_TRACK_BYTES);
    for (std::uint32_t place = 0; place < index.record_count; ++place) {
        varnolt_track track{};
        if (varnolt_expand_track(&index, varnolt_read_memory, &memory,
                                 index.header.first_track + place / sides, place % sides, room.data(),
                                 room.size(), &track)
                .error == VARNOLT_OK) {
            tracks.emplace_back(Bytes(room.begin(), room.begin() + track.size));
        } else {
            tracks.emplace_back();
        }
    }
    return tracks;
}

// Serves every track of `index` from `served`: each is the true track of
// `served` at that record, or refused. How many were served.
std::uint32_t ServeEach(const varnolt_index& index, const Bytes& served) {
    const std::vector<std::optional<Bytes>> truth = TrueTracks(served);
    varnolt_memory_image memory{served.data(), static_cast<std::uint32_t>(served.size())};
    const std::uint32_t sides = varnolt_side_count(&index.header);
    Bytes room(VARNOLT_MAX_TRACK_BYTES);
    std::uint32_t servedTracks = 0;
    for (std::uint32_t place = 0; place < index.record_count; ++place) {
        varnolt_track track{};
        const varnolt_refusal outcome = varnolt_expand_track(&index, varnolt_read_memory, &memory,
                                                             index.header.first_track + place / sides,
                                                             place % sides, room.data(), room.size(), &track);
        if (outcome.error != VARNOLT_OK) {
            continue;
        }
        ++servedTracks;
        const bool isTrue = place < truth.size() && truth[place].has_value() &&
                            Bytes(room.begin(), room.begin() + track.size) == *truth[place];
        EXPECT_TRUE(isTrue) << "record " << place + 1 << " of " << index.record_count
                            << " is served with bytes that are not its track";
    }
    return servedTracks;
}

// For each call of a clean indexing, an index built with a reader that
// returns 0 at that call: its tracks are true or refused, and the records
// whose length words came before the stop (one call each, after the
// header's) are all served.
void ZeroAtEachCall(const Bytes& image) {
    ZeroOnce clean{&image};
    std::vector<std::uint32_t> offsets(VARNOLT_INDEX_ENTRIES(84, 2));
    varnolt_index index{};
    ASSERT_EQ(varnolt_build_index(ZeroOnce::Read, &clean, offsets.data(), offsets.size(), &index).error,
              VARNOLT_OK);
    const std::uint64_t calls = clean.calls;
    for (std::uint64_t zeroAt = 0; zeroAt < calls; ++zeroAt) {
        SCOPED_TRACE(testing::Message() << "0 returned at call " << zeroAt);
        ZeroOnce reader{&image, zeroAt};
        index = {};
        if (varnolt_build_index(ZeroOnce::Read, &reader, offsets.data(), offsets.size(), &index).error !=
            VARNOLT_OK) {
            EXPECT_EQ(zeroAt, 0U) << "only a header that does not come is refused";
            continue;
        }
        const std::uint32_t served = ServeEach(index, image);
        EXPECT_GE(served, zeroAt - 1) << "records indexed before the stop are served";
    }
}

// Small images of each kind of record: packed, raw, and both, on one and
// two sides.
std::vector<Bytes> BuiltImages() {
    std::vector<Bytes> images = {test::SmallImage(), test::SmallImage(9, 0, 5)};
    Bytes st(std::size_t{4} * 2 * 9 * VARNOLT_SECTOR_BYTES);
    std::mt19937 random(28);
    for (std::size_t i = 0; i < st.size(); ++i) {
        st[i] = i < st.size() / 2 ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(i / 700);
    }
    images.push_back(test::MakeImage(st, 9, 2, false));
    images.push_back(test::MakeImage(st, 9, 2, true));
    return images;
}

TEST(IndexTrust, AReadOfNothingWhileIndexingCutsTheRestShortOnBuiltImages) {
    for (const Bytes& image : BuiltImages()) {
        ZeroAtEachCall(image);
    }
}

TEST(IndexTrust, AReadOfNothingWhileIndexingCutsTheRestShortOnRealImages) {
    std::vector<test::CorpusImage> table;
    if (std::string missing; !test::CorpusTable(table, missing)) {
        GTEST_SKIP() << missing;
    }
    for (const test::CorpusImage& row : table) {
        SCOPED_TRACE(row.name);
        ZeroAtEachCall(
            test::ReadFile((std::filesystem::path(VARNOLT_CORPUS_DIR) / "msa" / row.name).string()));
    }
}

// The index of `indexed` used to serve `served`.
std::uint32_t ServeWithIndexOf(const Bytes& indexed, const Bytes& served) {
    std::vector<std::uint32_t> offsets(VARNOLT_INDEX_ENTRIES(84, 2));
    varnolt_index index{};
    varnolt_memory_image memory{indexed.data(), static_cast<std::uint32_t>(indexed.size())};
    EXPECT_EQ(varnolt_build_index(varnolt_read_memory, &memory, offsets.data(), offsets.size(), &index).error,
              VARNOLT_OK);
    return ServeEach(index, served);
}

// A file changed after it was indexed: one track rewritten (its record now
// of another length), or the file cut short; and an index of one image
// used with another.
TEST(IndexTrust, AnIndexUsedWithAnotherFileServesNoOtherTrack) {
    Bytes st(std::size_t{6} * 2 * 9 * VARNOLT_SECTOR_BYTES, 0);
    for (std::size_t i = 0; i < st.size(); ++i) {
        st[i] = static_cast<std::uint8_t>(i / 300);
    }
    const Bytes image = test::MakeImage(st, 9, 2, true);
    Bytes changedSt = st;
    std::fill(changedSt.begin() + 4608 * 3, changedSt.begin() + 4608 * 4, 0x11);
    const Bytes changed = test::MakeImage(changedSt, 9, 2, true);
    ASSERT_NE(changed.size(), image.size());
    const Bytes cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(image.size() / 2));

    // The records before the one that changed are where they were.
    EXPECT_EQ(ServeWithIndexOf(image, changed), 3U);
    EXPECT_GE(ServeWithIndexOf(image, cut), 1U);
    ServeWithIndexOf(changed, image);
    ServeWithIndexOf(test::SmallImage(9, 1, 5), image);
}

// The index of each real image used with the next one.
TEST(IndexTrust, AnIndexOfOneRealImageServesNoTrackOfAnother) {
    std::vector<test::CorpusImage> table;
    if (std::string missing; !test::CorpusTable(table, missing)) {
        GTEST_SKIP() << missing;
    }
    const std::filesystem::path msa = std::filesystem::path(VARNOLT_CORPUS_DIR) / "msa";
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& next = table[(i + 1) % table.size()];
        SCOPED_TRACE(table[i].name + " indexed, " + next.name + " served");
        ServeWithIndexOf(test::ReadFile((msa / table[i].name).string()),
                         test::ReadFile((msa / next.name).string()));
    }
}

// The unit of the index's room is the offset.
static_assert(VARNOLT_INDEX_ENTRIES(84, 2) == 168);

// A room too small for a track says so, for a raw record too, which does
// not expand: whatever the room, 0 and 1 byte included.
TEST(IndexTrust, ARoomTooSmallSaysSoForEachKindOfRecord) {
    Bytes st(std::size_t{2} * 9 * VARNOLT_SECTOR_BYTES);
    std::mt19937 random(9);
    std::generate(st.begin(), st.end(), [&random] { return static_cast<std::uint8_t>(random()); });
    std::fill(st.begin() + 4608, st.end(), 0);
    Bytes image = test::MakeHeader(9, 0, 0, 1);
    test::AppendTrack(image, std::span(st).first(4608), true);  // raw: random bytes do not pack
    test::AppendTrack(image, std::span(st).subspan(4608), true);
    std::vector<std::uint32_t> offsets(VARNOLT_INDEX_ENTRIES(2, 1));
    varnolt_index index{};
    varnolt_memory_image memory{image.data(), static_cast<std::uint32_t>(image.size())};
    ASSERT_EQ(varnolt_build_index(varnolt_read_memory, &memory, offsets.data(), offsets.size(), &index).error,
              VARNOLT_OK);
    Bytes room(VARNOLT_MAX_TRACK_BYTES);
    for (const std::uint32_t track : {0U, 1U}) {
        for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4607}}) {
            SCOPED_TRACE(testing::Message() << "track " << track << ", room " << size);
            varnolt_track expanded{};
            const varnolt_refusal refusal = varnolt_expand_track(&index, varnolt_read_memory, &memory, track,
                                                                 0, room.data(), size, &expanded);
            EXPECT_EQ(refusal.error, VARNOLT_E_TRACK_ROOM_TOO_SMALL);
            EXPECT_EQ(RefusalText(refusal),
                      "the room given is too small for track record " + std::to_string(track + 1) + " of 2");
        }
    }
}

}  // namespace
}  // namespace varnolt
