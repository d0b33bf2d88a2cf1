// The page's JSON listing of a disk (web/fat12_web.cpp), built natively: its
// form, and names of any byte as valid UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fat12/fat12.h"
#include "fat12_builder.h"
#include "fat12_test_kit.h"
#include "json_check.h"

namespace varnolt::fat12 {
namespace {

using test::JsonCheck;
using test::fat12::BuildDisk;
using test::fat12::Date;
using test::fat12::Disk;
using test::fat12::Geometry;
using test::fat12::Node;
using test::fat12::PutEntry;
using test::fat12::Time;
using test_kit::Json;

TEST(Fat12Json, GivesTheListingInThePagesForm) {
    std::vector<Node> tree = {
        {.name = "HELLO   TXT", .size = 54, .date = Date(1987, 3, 2), .time = Time(12, 0, 0)},
        {.name = "DIR",
         .folder = true,
         .date = Date(1993, 5, 24),
         .time = Time(9, 5, 0),
         .children = {{.name = "A", .size = 1}}},
    };
    const Disk disk = BuildDisk(Geometry{}, "HELLO", tree);
    EXPECT_EQ(Json(disk.image),
              R"({"fat":true,"label":"HELLO","files":[)"
              R"({"path":"HELLO.TXT","size":54,"date":"1987-03-02 12:00","folder":false,"warned":false,)"
              R"("parts":[[2048,54]],"text":false},)"
              R"({"path":"DIR","size":0,"date":"1993-05-24 09:05","folder":true,"warned":false},)"
              R"({"path":"DIR/A","size":1,"date":"1980-00-00 00:00","folder":false,"warned":false,)"
              R"("parts":[[4096,1]],"text":false}],"warnings":[]})");
    std::vector<Node> none;
    const Disk empty = BuildDisk(Geometry{}, "", none);
    EXPECT_EQ(Json(empty.image), R"({"fat":true,"label":null,"files":[],"warnings":[]})");
    EXPECT_EQ(
        std::string(varnolt_web_disk_contents(nullptr, 0)),
        R"({"fat":false,"reason":"no FAT12 file system: the image holds 0 bytes, less than a boot sector"})");
}

// Every byte a name may hold comes out as valid JSON: printable ASCII as it
// is, quotes and backslashes escaped, 0x80 to 0xFF in the Atari ST
// character set, control characters (and "/" inside a name) as U+FFFD.
TEST(Fat12Json, NamesOfAnyByteAreValidUtf8) {
    for (int byte = 1; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        if (byte == 0xE5) {
            continue;  // a deleted entry
        }
        std::vector<Node> none;
        Disk disk = BuildDisk(Geometry{}, std::string(1, static_cast<char>(byte)) + "LABEL", none);
        PutEntry(disk, disk.rootOffset + 32, std::string(1, static_cast<char>(byte)) + "X", 0, 0, 0);
        const std::string json = Json(disk.image);
        ASSERT_TRUE(JsonCheck::Valid(json)) << json;
        const char c = static_cast<char>(byte);
        std::string atari;
        AppendAtariText(atari, std::string(1, static_cast<char>(byte == 5 ? 0xE5 : byte)));
        std::string shown = atari;  // 0x05 stands for 0xE5
        if ((byte < 0x20 && byte != 5) || byte == 0x7F || c == '/') {
            shown = "\xEF\xBF\xBD";
        } else if (c == '"' || c == '\\') {
            shown = std::string("\\") + c;
        }
        std::string label = c == '/' ? std::string("/") : shown;
        label = byte == 5 ? "\xEF\xBF\xBD" : label;  // only a name's first byte stands in
        EXPECT_NE(json.find(R"("label":")" + label + R"(LABEL")"), std::string::npos) << json;
        EXPECT_NE(json.find(R"("path":")" + shown + R"(X")"), std::string::npos) << json;
    }
}

// Whether a file reads as text is told by its bytes, whatever its name.
TEST(Fat12Json, AFileReadsAsTextByItsBytes) {
    std::string marked;  // a word processor's lines: two marks in 24 bytes
    for (int i = 0; i < 40; ++i) {
        marked += "\x1B\x81Some more words here\x1E";
    }
    const struct {
        const char* name;
        std::string bytes;
        bool text;
    } files[] = {
        {"lines", "Hello\r\nWorld\r\n\tand a tab\f", true},
        {"padded with NULs and Ctrl-Z", std::string("Hello\n\x1A\0\0\0", 10), true},
        {"the ST's letters", "Gr\x9E\x81\x9E\n", true},
        {"marked", marked, true},
        {"a NUL inside", std::string("ab\0cd", 5), false},
        {"a program", std::string("\x60\x1A\0\0\0\x10", 6), false},
        {"NULs only", std::string(100, '\0'), false},
        {"control characters", "a\x01b\x02c\x03d\x04", false},
        {"empty", "", false},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        std::vector<Node> tree = {{.name = "NOTES", .size = static_cast<std::uint32_t>(file.bytes.size())}};
        Disk disk = BuildDisk(Geometry{}, "", tree);
        std::copy(file.bytes.begin(), file.bytes.end(), disk.image.begin() + 2048);
        const std::string json = Json(disk.image);
        EXPECT_NE(json.find(file.text ? R"("text":true)" : R"("text":false)"), std::string::npos) << json;
    }
}

// Bytes 0x80 to 0xFF as the Atari ST shows them, not as a PC would.
TEST(Fat12Json, NamesAreInTheAtariStCharacterSet) {
    const struct {
        char byte;
        const char* shown;
    } characters[] = {
        {'\x80', "Ç"}, {'\x9E', "ß"}, {'\xB0', "ã"}, {'\xBF', "™"}, {'\xC0', "ĳ"}, {'\xC2', "א"},
        {'\xDC', "ץ"}, {'\xDD', "§"}, {'\xE1', "β"}, {'\xE6', "µ"}, {'\xF9', "∙"}, {'\xFF', "¯"},
    };
    for (const auto& character : characters) {
        SCOPED_TRACE(character.shown);
        std::vector<Node> tree = {{.name = std::string("A") + character.byte + "      TXT"}};
        const Disk disk = BuildDisk(Geometry{}, std::string("L") + character.byte, tree);
        const std::string json = Json(disk.image);
        EXPECT_NE(json.find(std::string(R"("path":"A)") + character.shown + R"(.TXT")"), std::string::npos)
            << json;
        EXPECT_NE(json.find(std::string(R"("label":"L)") + character.shown + '"'), std::string::npos) << json;
    }
}

}  // namespace
}  // namespace varnolt::fat12
