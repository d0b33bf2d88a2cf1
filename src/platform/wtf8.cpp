// WTF-8 (see wtf8.h).
#include "platform/wtf8.h"

#include <array>

namespace varnolt::platform {

namespace {

bool IsHighSurrogate(const std::uint32_t unit) {
    return unit >= 0xD800 && unit < 0xDC00;
}

bool IsLowSurrogate(const std::uint32_t unit) {
    return unit >= 0xDC00 && unit < 0xE000;
}

}  // namespace

// `at` must be less than text.size(). It moves by at least one byte each time, so loops over a
// text always end. On a malformed sequence it passes the lead byte alone: a text ending in the cut
// sequence E2 82 gives U+FFFD twice.
std::uint32_t NextCodePoint(const std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    ++at;
    if (lead < 0x80) {
        return lead;
    }
    // C0 and C1 could only begin overlong forms, so they count as no lead. Bytes from F5 up fall
    // into the second case and get 2, which is why the next test names them again.
    const std::size_t extra = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : 0;
    if (extra == 0 || lead >= 0xF5 || text.size() - at < extra) {
        return 0xFFFD;
    }
    // Keeps the payload bits of the lead byte: the mask is 1F, 0F or 07 for one, two or three
    // further bytes.
    std::uint32_t code = lead & (0x3FU >> extra);
    for (std::size_t i = 0; i < extra; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            return 0xFFFD;
        }
        code = (code << 6) | (next & 0x3FU);
    }
    constexpr std::array<std::uint32_t, 4> Smallest = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms: E0 80 80 decodes to 0, below the 0x800 that three bytes must reach.
    // Surrogate values pass on purpose, as WTF-8 carries them.
    if (code < Smallest[extra] || code > 0x10FFFF) {
        return 0xFFFD;
    }
    at += extra;
    return code;
}

std::size_t PutUtf16(const std::uint32_t code, char16_t* const out) {
    if (code < 0x10000) {
        out[0] = static_cast<char16_t>(code);
        return 1;
    }
    // U+1F600 leaves 0xF600 after the subtraction; its upper ten bits give D83D and its lower ten
    // DE00.
    out[0] = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    return 2;
}

std::u16string Utf16FromWtf8(const std::string_view text) {
    // Sequences of one to three bytes make one unit and those of four make two, so PutUtf16 stays
    // inside the string.
    std::u16string wide(text.size(), u'\0');  // never more units than bytes
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size();) {
        units += PutUtf16(NextCodePoint(text, at), wide.data() + units);
    }
    wide.resize(units);
    return wide;
}

std::string Wtf8FromUtf16(const std::u16string_view text) {
    std::string utf8;
    utf8.reserve(text.size() * 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t code = text[i];
        // Only a high surrogate directly followed by a low one is joined. Any other surrogate
        // keeps its value and is written below as three bytes.
        if (IsHighSurrogate(code) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        }
        if (code < 0x80) {
            utf8 += static_cast<char>(code);
            continue;
        }
        const std::size_t extra = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
        constexpr std::array<unsigned, 4> Lead = {0, 0xC0, 0xE0, 0xF0};
        // The lead byte takes the top bits and each further byte six more: 0x20AC becomes E2, then
        // 82, then AC.
        utf8 += static_cast<char>(Lead[extra] | (code >> (6 * extra)));
        for (std::size_t shift = extra; shift-- > 0;) {
            utf8 += static_cast<char>(0x80 | ((code >> (6 * shift)) & 0x3F));
        }
    }
    return utf8;
}

void ReplaceSurrogates(const std::span<char> text) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        // ED followed by 80 to 9F is an ordinary character and stays. Both forms take three bytes,
        // so the text is changed in place and keeps its length.
        if (static_cast<unsigned char>(text[i]) == 0xED &&
            (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0xA0) {
            text[i] = '\xEF';
            text[i + 1] = '\xBF';
            text[i + 2] = '\xBD';
            i += 2;
        }
    }
}

}  // namespace varnolt::platform
