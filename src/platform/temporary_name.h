// The name of the hidden temporary file beside a target, `.NAME.XXXXXX`, the
// same on every system. System-free.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace varnolt::platform {

// Names tried, each with new letters, while one already exists.
inline constexpr int TemporaryTries = 100;

// What a file system counts in a name: bytes (POSIX), UTF-16 units (Windows).
enum class NameUnit { Byte, Utf16 };

// The length of a name in the file system's units (a byte that starts no
// UTF-8 sequence is one unit).
std::size_t NameLength(std::string_view name, NameUnit unit);

// `.STEM.SUFFIX`: the target's own name cut to at most 200 units, before a
// character rather than inside one, so that the whole stays within 255.
std::string TemporaryName(std::string_view targetName, NameUnit unit, std::string_view suffix);

// Six letters and digits from six random bytes.
std::string TemporarySuffix(std::span<const std::uint8_t, 6> random);

// Six bytes that differ in every call and every process, from a clock and
// the process's number, for a system without random bytes.
std::array<std::uint8_t, 6> MixedBytes(std::uint64_t clock, std::uint64_t process);

}  // namespace varnolt::platform
