// The images and bytes that many tests share: the earlier contents of an
// output, small well-formed images, a whole floppy, and their ST images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "msa_builder.h"

namespace varnolt::test {

// What an output holds before a run, so that a test sees that a run which
// must leave it alone did.
inline const Bytes Previous = {'o', 'l', 'd', '\n'};

// A well-formed image of (lastTrack + 1) x (sidesField + 1) packed tracks,
// record r a run of the byte r; by default 2 tracks on 2 sides, 9 sectors.
Bytes SmallImage(std::uint16_t sectors = 9, std::uint16_t sidesField = 1, std::uint16_t lastTrack = 1);

// A 720 KB floppy: 80 tracks, 2 sides, 9 sectors, record r a run of the
// byte r, packed; 970 bytes of input for 737,280 of output.
Bytes FloppyImage();
// The ST image of FloppyImage().
Bytes FloppyTracks();

// An image of `records` tracks of one sector on two sides, each packed as
// one run of a value of its own (record r: r x step), and its ST image:
// many letters of console text for few bytes of input.
std::pair<Bytes, Bytes> OneSectorTracks(std::size_t records, std::size_t step);

// The bytes as text.
std::string Text(const Bytes& bytes);

// A case's description as the name of a parameterised test, which
// GoogleTest allows letters, digits and underscores in: each run of other
// characters becomes one underscore ("sides field 2" -> "sides_field_2",
// "corpus/empty.msa" -> "corpus_empty_msa").
std::string CaseName(std::string_view description);

// A row of the corpus's table of expected conversions, EXPECTED.md.
struct CorpusImage {
    std::string name;   // the image, in the corpus's msa/ folder
    std::string bytes;  // the size of its conversion, in decimal
    std::string sha1;   // of its conversion, in lower-case hex
};

// The rows of the corpus's table, as the build read it (corpus_table.h);
// false, with the reason in `missing`, when it found no table.
bool CorpusTable(std::vector<CorpusImage>& images, std::string& missing);

}  // namespace varnolt::test
