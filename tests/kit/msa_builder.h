// A small MSA writer for the tests: packs tracks the way an MSA packer does,
// so that images of any shape, well formed or not, can be made in memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace varnolt::test {

using Bytes = std::vector<std::uint8_t>;

// The byte that starts a run item in a packed record.
inline constexpr std::uint8_t RunMarker = 0xE5;

// a followed by b.
Bytes Concat(Bytes a, const Bytes& b);

// Appends a big-endian word.
void AppendWord(Bytes& bytes, std::uint16_t word);

// The ten header bytes.
Bytes MakeHeader(std::uint16_t sectorsPerTrack, std::uint16_t sidesField, std::uint16_t firstTrack,
                 std::uint16_t lastTrack);

// Packs a track: runs of the same byte (and every 0xE5, which has no literal
// form) become run items, everything else stays literal.
Bytes PackTrack(std::span<const std::uint8_t> track);

// Appends a record: the length word, then the data as given.
void AppendRecord(Bytes& image, std::span<const std::uint8_t> data);

// Appends a track as an MSA packer stores it: packed when `pack` is set and
// the packed form is shorter than the track, raw otherwise.
void AppendTrack(Bytes& image, std::span<const std::uint8_t> track, bool pack);

// A whole image of the ST image `st` (tracks of sectorsPerTrack x 512 bytes,
// side 0 and side 1 of each cylinder in turn), tracks from 0.
Bytes MakeImage(std::span<const std::uint8_t> st, std::uint16_t sectorsPerTrack, std::uint16_t sides,
                bool pack);

// A whole file by its name in UTF-8; both throw when the file cannot be
// read or written.
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace varnolt::test
