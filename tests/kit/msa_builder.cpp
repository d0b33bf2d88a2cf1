/*
 * Turns a plain ST sector image into an MSA image and reads and writes whole files. MakeImage
 * checks the size, writes the header and passes the tracks one by one to AppendTrack, which stores
 * each as a record of a length word and data, packed by PackTrack when that saves space. The
 * smaller functions can also be called alone to put together an image piece by piece. Words are
 * stored high byte first, and file errors are thrown as exceptions.
 */
#include "msa_builder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace varnolt::test {

namespace {
constexpr std::uint8_t Marker = RunMarker;
// A run costs four bytes, so shorter runs of another value stay literal.
constexpr std::size_t ShortestRun = 5;
}  // namespace

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void AppendWord(Bytes& bytes, const std::uint16_t word) {
    bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
}

// Ten bytes: the fixed word 0x0E0F and four fields, written as given without any check, so unusual
// headers can be made too. The sides field is the number of sides less one.
Bytes MakeHeader(const std::uint16_t sectorsPerTrack, const std::uint16_t sidesField,
                 const std::uint16_t firstTrack, const std::uint16_t lastTrack) {
    Bytes header;
    for (const std::uint16_t word :
         {std::uint16_t{0x0E0F}, sectorsPerTrack, sidesField, firstTrack, lastTrack}) {
        AppendWord(header, word);
    }
    return header;
}

// A run becomes the marker, the value and a count word; other bytes are copied. Six bytes of 7 and
// one 9 become Marker, 7, 0, 6, 9.
Bytes PackTrack(const std::span<const std::uint8_t> track) {
    Bytes packed;
    std::size_t i = 0;
    while (i < track.size()) {
        const std::uint8_t value = track[i];
        std::size_t run = 1;
        // The bound is tested before the byte is read, and the count stops at 0xFFFF because it
        // must fit one word; a longer run goes on as a new one.
        while (i + run < track.size() && track[i + run] == value && run < 0xFFFF) {
            ++run;
        }
        // The marker value is written as a run even when it stands alone, since a plain one would
        // be read as the start of a run. One such byte thus grows to four.
        if (value == Marker || run >= ShortestRun) {
            packed.push_back(Marker);
            packed.push_back(value);
            AppendWord(packed, static_cast<std::uint16_t>(run));
        } else {
            packed.insert(packed.end(), track.begin() + static_cast<std::ptrdiff_t>(i),
                          track.begin() + static_cast<std::ptrdiff_t>(i + run));
        }
        i += run;
    }
    return packed;
}

// The length goes into one word, so `data` may hold at most 65535 bytes.
void AppendRecord(Bytes& image, const std::span<const std::uint8_t> data) {
    AppendWord(image, static_cast<std::uint16_t>(data.size()));
    image.insert(image.end(), data.begin(), data.end());
}

void AppendTrack(Bytes& image, const std::span<const std::uint8_t> track, const bool pack) {
    if (pack) {
        const Bytes packed = PackTrack(track);
        // Must be strictly shorter: a record as long as the track is read as unpacked, so packed
        // data of that same length would be misread.
        if (packed.size() < track.size()) {
            AppendRecord(image, packed);
            return;
        }
    }
    AppendRecord(image, track);
}

Bytes MakeImage(const std::span<const std::uint8_t> st, const std::uint16_t sectorsPerTrack,
                const std::uint16_t sides, const bool pack) {
    const std::size_t trackBytes = std::size_t{sectorsPerTrack} * 512;
    const std::size_t records = st.size() / trackBytes;
    // With no records the last track below would wrap around, so an empty image is refused too.
    // For 737280 bytes, 9 sectors and 2 sides there are 160 records of 4608 bytes, the last track
    // is 79 and the sides field 1.
    if (records == 0 || records % sides != 0 || records * trackBytes != st.size()) {
        throw std::invalid_argument("the ST image is not a whole number of cylinders");
    }
    Bytes image = MakeHeader(sectorsPerTrack, static_cast<std::uint16_t>(sides - 1), 0,
                             static_cast<std::uint16_t>(records / sides - 1));
    for (std::size_t r = 0; r < records; ++r) {
        AppendTrack(image, st.subspan(r * trackBytes, trackBytes), pack);
    }
    return image;
}

namespace {
// A name in UTF-8 as the system takes it (on Windows, not in the ANSI code
// page).
std::filesystem::path Utf8Path(const std::string& name) {
    return std::u8string(name.begin(), name.end());
}
}  // namespace

Bytes ReadFile(const std::string& path) {
    std::ifstream in(Utf8Path(path), std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    // These iterators take the raw characters, so blanks and line ends are kept as they are.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::span<const std::uint8_t> bytes) {
    std::ofstream out(Utf8Path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings out errors that would otherwise appear only in the destructor, which
    // does not report them. A failed open or write leaves the stream failed, so this one test
    // covers them as well.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace varnolt::test
