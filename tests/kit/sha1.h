// SHA-1 of bytes in memory, for comparing converted images with the digests
// of a table, on every system without an outside tool.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace varnolt::test {

// The digest as 40 lower-case hex digits.
std::string Sha1Hex(std::span<const std::uint8_t> bytes);

}  // namespace varnolt::test
