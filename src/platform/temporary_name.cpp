// The temporary file's name (see temporary_name.h).
#include "platform/temporary_name.h"

#include "platform/wtf8.h"

namespace varnolt::platform {

namespace {

// With the two periods and a suffix of six letters, the whole name comes to at most 1 + 200 + 1 +
// 6 = 208 units.
constexpr std::size_t MaxStem = 200;

// How many bytes of `name` make at most MaxStem units, ending before a
// character.
std::size_t StemBytes(const std::string_view name, const NameUnit unit) {
    if (unit == NameUnit::Byte) {
        if (name.size() <= MaxStem) {
            return name.size();
        }
        std::size_t size = MaxStem;
        // The name is longer than MaxStem here, so name[size] exists. If a three-byte character
        // fills bytes 199 to 201, size goes from 200 to 199 and the character is left out whole.
        while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0U) == 0x80U) {
            --size;  // name[size] continues the character before it
        }
        return size;
    }
    std::size_t units = 0;
    std::size_t at = 0;
    while (at < name.size()) {
        std::size_t next = at;
        // A code point from 0x10000 up takes a surrogate pair. If one comes after 199 units, the
        // count reaches 201 and the loop stops with `at` still before it, since `at` moves only
        // once the character is known to fit.
        units += NextCodePoint(name, next) < 0x10000 ? 1U : 2U;
        if (units > MaxStem) {
            break;
        }
        at = next;
    }
    return at;
}

}  // namespace

std::size_t NameLength(const std::string_view name, const NameUnit unit) {
    if (unit == NameUnit::Byte) {
        return name.size();
    }
    std::size_t units = 0;
    for (std::size_t at = 0; at < name.size();) {
        units += NextCodePoint(name, at) < 0x10000 ? 1U : 2U;
    }
    return units;
}

std::string TemporaryName(const std::string_view targetName, const NameUnit unit,
                          const std::string_view suffix) {
    std::string name = ".";
    name += targetName.substr(0, StemBytes(targetName, unit));
    name += '.';
    name += suffix;
    return name;
}

std::string TemporarySuffix(const std::span<const std::uint8_t, 6> random) {
    static constexpr std::string_view Letters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static_assert(Letters.size() == 62);
    std::string suffix;
    for (const std::uint8_t byte : random) {
        // The remainder keeps the index within the 62 letters: byte 61 gives '9', 62 gives 'A'
        // again, and 255 gives 'H'.
        suffix += Letters[byte % Letters.size()];
    }
    return suffix;
}

std::array<std::uint8_t, 6> MixedBytes(const std::uint64_t clock, const std::uint64_t process) {
    static std::uint64_t calls = 0;
    // The count of calls keeps the state different between calls that see the same clock value in
    // one process. The multiplier is odd, so no two counts give the same product.
    std::uint64_t state = clock ^ (process << 32U) ^ (++calls * 0x9E3779B97F4A7C15U);
    // splitmix64's finaliser spreads every input bit over the result.
    state = (state ^ (state >> 30U)) * 0xBF58476D1CE4E5B9U;
    state = (state ^ (state >> 27U)) * 0x94D049BB133111EBU;
    state ^= state >> 31U;
    std::array<std::uint8_t, 6> bytes{};
    for (std::uint8_t& byte : bytes) {
        // The cast keeps the low eight bits, so the result is the low 48 bits of the state, lowest
        // byte first.
        byte = static_cast<std::uint8_t>(state);
        state >>= 8U;
    }
    return bytes;
}

}  // namespace varnolt::platform
