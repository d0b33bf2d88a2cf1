// The VFAT long names of a folder's entries, for the walk through folders:
// the parts seen so far, and the name they make for the short entry after
// them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace varnolt::fat12 {

inline constexpr std::size_t LongNameMaxParts = 20;
inline constexpr std::size_t LongNamePartUnits = 13;  // UTF-16 code units a part holds

// A long name being read: its parts come last part first, each numbered,
// just before the short entry they name.
struct LongNameParts {
    std::array<std::uint16_t, LongNameMaxParts * LongNamePartUnits> units{};
    std::size_t count = 0;  // the parts of the name under way, 0 when none is
    std::size_t next = 0;   // the number of the part expected next; 0 when all were seen
    std::uint8_t checksum = 0;
};

// Takes a long-name part (an entry with the long-name attributes): the
// first part of a new name, or the next of the one under way; anything
// else drops the name under way.
void TakeLongNamePart(LongNameParts& parts, std::span<const std::uint8_t> entry);

// The long name, in UTF-8, that the parts make for the short entry `entry`:
// empty unless every part was seen and each holds the short name's
// checksum. The parts are cleared.
std::string TakeLongName(LongNameParts& parts, std::span<const std::uint8_t> entry);

}  // namespace varnolt::fat12
