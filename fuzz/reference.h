// The fuzz target's own reading of the format, shared by its checks: the
// reference reading of an image, the checks' one way to fail, and the
// numbers drawn from the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "varnolt.h"

namespace varnolt::fuzz {

// The documented limits, written out here rather than taken from
// msa_format.h, so that a wrong constant there shows up as a disagreement.
constexpr std::size_t HeaderBytes = 10;
constexpr std::size_t LargestTrack = 50 * 512;
constexpr std::uint8_t Marker = 0xE5;

// Tells `what` and aborts unless `holds`.
void Require(bool holds, std::string_view what);

inline unsigned Word(const std::uint8_t* bytes) {
    return unsigned{bytes[0]} << 8 | bytes[1];
}

// How the image ends, as this file's own reading of the format sees it.
enum class Verdict { NotMsa, HeaderCutShort, BadGeometry, BadRecord, Converted };

struct Expected {
    Verdict verdict = Verdict::Converted;
    varnolt_error geometry = VARNOLT_OK;
    varnolt_error error = VARNOLT_OK;  // BadRecord
    std::uint64_t record = 0;          // BadRecord: 1-based
    std::size_t length = 0;            // BadRecord: the record's length word, once read
    std::size_t offset = 0;            // RunCutShort, TrackOverflow: where the failing item starts
    std::uint64_t records = 0;
    std::uint64_t shortTracks = 0;
    std::size_t rawLength = 0;
    std::vector<std::uint8_t> image;  // the tracks of the records converted, before any bad one
    std::string letters;              // of the records converted
    std::vector<std::size_t> sizes;   // of the records converted
    std::size_t consumed = 0;         // bytes after the header of the records converted
    std::size_t streamEnd = 0;        // bytes after the header up to the end of the record that ends the run
    // Bytes after the header that varnolt may take from a pipe, at most: it
    // reads ahead only as far as the image surely goes (the record at hand
    // and a length word for each record after it), so the same when the
    // image converts or is cut short, and up to a length word for each
    // record after a record that fails.
    std::size_t pipeLimit = 0;
};

// The reference reading: plain, one byte at a time, sharing no code with the
// converter.
void ReadImage(const std::uint8_t* data, std::size_t size, Expected& expected);

// A stream of numbers drawn from the input's bytes, so that a finding
// replays the same way: the sizes of the pieces of input, the room and the
// reports given to each call.
struct Draw {
    std::uint64_t state = 0;

    std::uint64_t Next() {
        state += 0x9E3779B97F4A7C15;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
        return z ^ (z >> 31);
    }
    // 0 to bound - 1.
    std::size_t Below(const std::size_t bound) { return static_cast<std::size_t>(Next() % bound); }
};

Draw DrawFrom(const std::uint8_t* data, std::size_t size);

// Random access (varnolt_build_index, varnolt_expand_track) over the image,
// checked against `expected`; see random_access_check.cpp.
void CheckRandomAccess(const std::uint8_t* data, std::size_t size, const Expected& expected, Draw& draw);

}  // namespace varnolt::fuzz
