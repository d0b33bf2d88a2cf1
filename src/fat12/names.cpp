// Names as mtools shows them: VFAT long names, and short names in the Atari
// ST character set.
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fat12/fat12.h"
#include "fat12/long_name.h"

namespace varnolt::fat12 {
namespace {

// The Atari ST's characters 0x80 to 0xFF, as Unicode: accented Latin
// letters, Hebrew letters, Greek letters and mathematical signs.
constexpr std::array<char16_t, 128> AtariHigh = {
    u'Ç', u'ü', u'é', u'â', u'ä', u'à', u'å', u'ç', u'ê', u'ë', u'è', u'ï', u'î', u'ì', u'Ä', u'Å',  // 0x80
    u'É', u'æ', u'Æ', u'ô', u'ö', u'ò', u'û', u'ù', u'ÿ', u'Ö', u'Ü', u'¢', u'£', u'¥', u'ß', u'ƒ',  // 0x90
    u'á', u'í', u'ó', u'ú', u'ñ', u'Ñ', u'ª', u'º', u'¿', u'⌐', u'¬', u'½', u'¼', u'¡', u'«', u'»',  // 0xA0
    u'ã', u'õ', u'Ø', u'ø', u'œ', u'Œ', u'À', u'Ã', u'Õ', u'¨', u'´', u'†', u'¶', u'©', u'®', u'™',  // 0xB0
    u'ĳ', u'Ĳ', u'א', u'ב', u'ג', u'ד', u'ה', u'ו', u'ז', u'ח', u'ט', u'י', u'כ', u'ל', u'מ', u'נ',  // 0xC0
    u'ס', u'ע', u'פ', u'צ', u'ק', u'ר', u'ש', u'ת', u'ן', u'ך', u'ם', u'ף', u'ץ', u'§', u'∧', u'∞',  // 0xD0
    u'α', u'β', u'Γ', u'π', u'Σ', u'σ', u'µ', u'τ', u'Φ', u'Θ', u'Ω', u'δ', u'∮', u'ϕ', u'∈', u'∩',  // 0xE0
    u'≡', u'±', u'≥', u'≤', u'⌠', u'⌡', u'÷', u'≈', u'°', u'∙', u'·', u'√', u'ⁿ', u'²', u'³', u'¯',  // 0xF0
};

// Expects a code point up to 0x10FFFF that is not a surrogate half, and checks neither;
// TakeLongName replaces lone halves before calling.
void AppendUtf8(std::string& out, const char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // The shift binds tighter than the OR: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
        // 0xA9.
        out += static_cast<char>(0xC0 | c >> 6U);
        out += static_cast<char>(0x80 | (c & 0x3FU));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12U);
        out += static_cast<char>(0x80 | (c >> 6U & 0x3FU));
        out += static_cast<char>(0x80 | (c & 0x3FU));
    } else {
        out += static_cast<char>(0xF0 | c >> 18U);
        out += static_cast<char>(0x80 | (c >> 12U & 0x3FU));
        out += static_cast<char>(0x80 | (c >> 6U & 0x3FU));
        out += static_cast<char>(0x80 | (c & 0x3FU));
    }
}

constexpr char32_t Replacement = 0xFFFD;
constexpr std::uint8_t LastPartFlag = 0x40;
constexpr std::uint8_t Deleted = 0xE5;

// Where a part's 13 code units lie in its entry.
constexpr std::array<std::size_t, LongNamePartUnits> UnitOffsets = {1,  3,  5,  7,  9,  14, 16,
                                                                    18, 20, 22, 24, 28, 30};

}  // namespace

void AppendAtariText(std::string& utf8, const std::string_view bytes) {
    for (const char c : bytes) {
        // Plain char may be signed, so without the cast a byte such as 0x80 could turn negative
        // and miss the table.
        const auto byte = static_cast<std::uint8_t>(c);
        AppendUtf8(utf8, byte < 0x80 ? char32_t{byte} : char32_t{AtariHigh[byte - 0x80]});
    }
}

// Reads just the first 11 bytes, so a whole directory entry can be passed, as TakeLongName does.
std::uint8_t ShortNameChecksum(const std::span<const std::uint8_t> name) {
    assert(name.size() >= 11);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 11; ++i) {
        // Rotates the 8-bit sum right by one, then adds the byte and drops the carry: after 0x41,
        // the byte 0x42 gives 0x80 + 0x20 + 0x42 = 0xE2.
        sum = (((sum & 1U) << 7U) + (sum >> 1U) + name[i]) & 0xFFU;
    }
    return static_cast<std::uint8_t>(sum);
}

std::string ShownName(const Entry& entry) {
    if (!entry.longName.empty()) {
        return entry.longName;
    }
    // Case is changed on the stored bytes, before the conversion to UTF-8. Only A to Z change;
    // accented letters keep their case.
    std::string name = entry.name;
    const std::size_t dot = name.find('.');
    for (std::size_t i = 0; i < name.size(); ++i) {
        const std::uint8_t bit = dot == std::string::npos || i < dot ? LowerCaseName : LowerCaseExtension;
        if ((entry.lowerCase & bit) != 0 && name[i] >= 'A' && name[i] <= 'Z') {
            name[i] = static_cast<char>(name[i] - 'A' + 'a');
        }
    }
    std::string shown;
    AppendAtariText(shown, name);
    return shown;
}

void TakeLongNamePart(LongNameParts& parts, const std::span<const std::uint8_t> entry) {
    const std::size_t number = entry[0] & 0x1FU;
    // This test must precede the flag test: 0xE5 also has bit 0x40 set and would pass for the
    // first part of a five-part name.
    if (entry[0] == Deleted) {
        parts.count = 0;
        return;
    }
    if ((entry[0] & LastPartFlag) != 0) {
        // The first part of a name, which is its last.
        if (number == 0 || number > LongNameMaxParts) {
            parts.count = 0;
            return;
        }
        // A flagged part starts afresh even when another name is under way, whose remaining parts
        // are then forgotten.
        parts.count = number;
        parts.checksum = entry[13];
        parts.units.fill(0xFFFF);
    } else if (parts.count == 0 || parts.next != number || number == 0 || entry[13] != parts.checksum) {
        parts.count = 0;
        return;
    }
    for (std::size_t i = 0; i < LongNamePartUnits; ++i) {
        const std::size_t at = UnitOffsets[i];
        // Parts arrive in reverse but land in reading order: part 2 fills units 13 to 25. A number
        // of 0 would wrap the index, hence its rejection above.
        parts.units[(number - 1) * LongNamePartUnits + i] =
            static_cast<std::uint16_t>(entry[at] | entry[at + 1] << 8U);
    }
    parts.next = number - 1;
}

std::string TakeLongName(LongNameParts& parts, const std::span<const std::uint8_t> entry) {
    // Must be worked out before count is cleared below. The clearing happens for incomplete names
    // too, so that stale parts never attach to a later short entry.
    const bool whole = parts.count != 0 && parts.next == 0 && parts.checksum == ShortNameChecksum(entry);
    const std::size_t units = parts.count * LongNamePartUnits;
    parts.count = 0;
    std::string name;
    if (!whole) {
        return name;
    }
    // A name that fills its last part exactly has no terminator, so the unit count must also bound
    // the loop.
    for (std::size_t i = 0; i < units && parts.units[i] != 0 && parts.units[i] != 0xFFFF; ++i) {
        const char32_t unit = parts.units[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units && parts.units[i + 1] >= 0xDC00 &&
            parts.units[i + 1] < 0xE000) {
            // Joins a surrogate pair: 0xD83D, 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            AppendUtf8(name, 0x10000 + ((unit - 0xD800) << 10U) + (parts.units[i + 1] - 0xDC00U));
            ++i;
        } else {
            // A half without its partner has no valid UTF-8 form.
            AppendUtf8(name, unit >= 0xD800 && unit < 0xE000 ? Replacement : unit);
        }
    }
    return name;
}

}  // namespace varnolt::fat12
