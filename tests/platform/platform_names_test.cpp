// The system-free parts of the platform layer, on every system: WTF-8, the
// form of names on Windows, and the temporary file's name.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "platform/temporary_name.h"
#include "platform/wtf8.h"

namespace varnolt::platform {
namespace {

TEST(Wtf8, EveryUtf16TextGoesToWtf8AndBack) {
    const std::array<std::u16string, 6> texts = {
        u"",
        u"GAME.ST",
        u"\u00e9t\u00e9",
        u"\u65e5\u672c.st",
        std::u16string{u'a', 0xD83D, 0xDE00, u'b'},  // a pair: one code point
        std::u16string{0xD800, u'x', 0xDFFF},        // unpaired surrogates
    };
    for (const std::u16string& text : texts) {
        EXPECT_EQ(Utf16FromWtf8(Wtf8FromUtf16(text)), text);
    }
    EXPECT_EQ(Wtf8FromUtf16(std::u16string{0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
    EXPECT_EQ(Wtf8FromUtf16(std::u16string{0xD800}), "\xED\xA0\x80");
}

TEST(Wtf8, BytesThatStartNoSequenceAreReplacementCharacters) {
    struct Case {
        std::string bytes;
        std::u16string units;
    };
    const std::array<Case, 5> cases = {{
        {"\xFF", u"\uFFFD"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // an overlong slash
        {"\xE6\x97", u"\uFFFD\uFFFD"},                      // cut short
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"a\x80z", u"a\uFFFDz"},
    }};
    for (const Case& each : cases) {
        EXPECT_EQ(Utf16FromWtf8(each.bytes), each.units) << each.bytes;
    }
}

TEST(Wtf8, UnpairedSurrogatesLeaveAsReplacementCharacters) {
    std::string text = "a\xED\xA0\x80z\xED\xBF\xBF\xC3\xA9";
    ReplaceSurrogates(text);
    EXPECT_EQ(text, "a\xEF\xBF\xBDz\xEF\xBF\xBD\xC3\xA9");
}

TEST(TemporaryName, IsTheTargetHiddenWithSixLettersOrDigits) {
    const std::string suffix = TemporarySuffix(MixedBytes(1, 2));
    ASSERT_EQ(suffix.size(), 6U);
    for (const char letter : suffix) {
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(letter))) << suffix;
    }
    EXPECT_EQ(TemporaryName("GAME.ST", NameUnit::Byte, suffix), ".GAME.ST." + suffix);
    EXPECT_EQ(TemporarySuffix(std::array<std::uint8_t, 6>{0, 25, 26, 61, 62, 255}), "AZa9AH");
}

TEST(TemporaryName, SuffixesDifferFromCallToCall) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        seen.insert(TemporarySuffix(MixedBytes(7, 7)));  // the same clock and process each time
    }
    EXPECT_GT(seen.size(), 990U);
}

// The temporary name of the stem with the suffix "X".
std::string Hidden(const std::string_view stem) {
    std::string name = ".";
    name += stem;
    name += ".X";
    return name;
}

// The stem stops at 200 units, bytes or UTF-16 units, and never inside a
// character.
TEST(TemporaryName, StemIsCutBeforeACharacterAt200Units) {
    std::string e;  // 128 × é: 256 bytes, 128 UTF-16 units
    for (int i = 0; i < 128; ++i) {
        e += "\xC3\xA9";
    }
    EXPECT_EQ(TemporaryName(e, NameUnit::Byte, "X"), Hidden(e.substr(0, 200)));
    EXPECT_EQ(TemporaryName(e, NameUnit::Utf16, "X"), Hidden(e));
    std::string sun = "a";  // 'a' then 86 × 日: 259 bytes, 87 units
    for (int i = 0; i < 86; ++i) {
        sun += "\xE6\x97\xA5";
    }
    EXPECT_EQ(TemporaryName(sun, NameUnit::Byte, "X"), Hidden(sun.substr(0, 199)));
    std::string faces;  // 101 × U+1F600: two units each
    for (int i = 0; i < 101; ++i) {
        faces += "\xF0\x9F\x98\x80";
    }
    EXPECT_EQ(TemporaryName(faces, NameUnit::Utf16, "X"), Hidden(faces.substr(0, 400)));
    EXPECT_EQ(TemporaryName(faces, NameUnit::Byte, "X"), Hidden(faces.substr(0, 200)));
    const std::string plain(300, 'x');
    EXPECT_EQ(TemporaryName(plain, NameUnit::Byte, "X").size(), 1 + 200 + 2U);
    EXPECT_EQ(TemporaryName(plain, NameUnit::Utf16, "X").size(), 1 + 200 + 2U);
}

}  // namespace
}  // namespace varnolt::platform
