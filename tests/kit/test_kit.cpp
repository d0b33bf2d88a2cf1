/*
 * Builds in memory the images that tests convert and the ST bytes they expect back. Image and
 * expected bytes come from separate loops, which must give record r the same fill byte and size.
 * The remaining functions make text for assertions and test names, and unpack the corpus rows from
 * build-time macros.
 */
#include "test_kit.h"

#include "corpus_table.h"

namespace varnolt::test {

Bytes SmallImage(const std::uint16_t sectors, const std::uint16_t sidesField, const std::uint16_t lastTrack) {
    Bytes image = MakeHeader(sectors, sidesField, 0, lastTrack);
    // Both fields count from zero: 79 and 1 give 80 x 2 = 160 records.
    const std::size_t records = (std::size_t{lastTrack} + 1) * (std::size_t{sidesField} + 1);
    for (std::size_t r = 0; r < records; ++r) {
        AppendTrack(image, Bytes(std::size_t{sectors} * 512, static_cast<std::uint8_t>(r)), true);
    }
    return image;
}

Bytes FloppyImage() {
    return SmallImage(9, 1, 79);
}

Bytes FloppyTracks() {
    Bytes st;
    for (std::size_t r = 0; r < 160; ++r) {
        st.insert(st.end(), 4608, static_cast<std::uint8_t>(r));
    }
    return st;
}

// Needs an even count of at least 2: 8400 records store 4199 as the last track.
std::pair<Bytes, Bytes> OneSectorTracks(const std::size_t records, const std::size_t step) {
    std::pair<Bytes, Bytes> result{MakeHeader(1, 1, 0, static_cast<std::uint16_t>(records / 2 - 1)), {}};
    for (std::size_t r = 0; r < records; ++r) {
        const auto value = static_cast<std::uint8_t>(r * step);
        // The run length is 0x0200, high byte first: the 512 bytes inserted below.
        AppendRecord(result.first, Bytes{0xE5, value, 0x02, 0x00});
        result.second.insert(result.second.end(), 512, value);
    }
    return result;
}

std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string CaseName(const std::string_view description) {
    std::string name;
    bool apart = false;
    for (const char c : description) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!kept) {
            apart = true;
            continue;
        }
        // Written only before a kept character, so "(a, b)" gives "a_b" with no underscore at
        // either end.
        if (apart && !name.empty()) {
            name += '_';
        }
        apart = false;
        name += c;
    }
    return name;
}

bool CorpusTable(std::vector<CorpusImage>& images, std::string& missing) {
    images.clear();
#define VARNOLT_CORPUS_ROW(name, bytes, sha1) images.push_back({name, #bytes, sha1});
    VARNOLT_CORPUS_ROWS(VARNOLT_CORPUS_ROW)
#undef VARNOLT_CORPUS_ROW
    missing = VARNOLT_CORPUS_MISSING;
    return missing.empty();
}

}  // namespace varnolt::test
