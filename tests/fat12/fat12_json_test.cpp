// The page's JSON listing of a disk (web/fat12_web.cpp), built natively: its
// form, and names of any byte as valid UTF-8.
#include <gtest/gtest.h>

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
              R"({"path":"HELLO.TXT","size":54,"date":"1987-03-02 12:00","folder":false},)"
              R"({"path":"DIR","size":0,"date":"1993-05-24 09:05","folder":true},)"
              R"({"path":"DIR/A","size":1,"date":"1980-00-00 00:00","folder":false}],"warnings":[]})");
    std::vector<Node> none;
    const Disk empty = BuildDisk(Geometry{}, "", none);
    EXPECT_EQ(Json(empty.image), R"({"fat":true,"label":null,"files":[],"warnings":[]})");
    EXPECT_EQ(
        std::string(varnolt_web_disk_contents(nullptr, 0)),
        R"({"fat":false,"reason":"no FAT12 file system: the image holds 0 bytes, less than a boot sector"})");
}

// Every byte a name may hold comes out as valid JSON: printable ASCII as it
// is, quotes and backslashes escaped, anything else (and "/") as U+FFFD.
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
        std::string shown = byte == 5 ? "\xEF\xBF\xBD" : std::string(1, c);  // 0x05 stands for 0xE5
        if (byte < 0x20 || byte > 0x7E || c == '/') {
            shown = "\xEF\xBF\xBD";
        } else if (c == '"' || c == '\\') {
            shown = std::string("\\") + c;
        }
        const std::string label = c == '/' ? std::string("/") : shown;
        EXPECT_NE(json.find(R"("label":")" + label + R"(LABEL")"), std::string::npos) << json;
        EXPECT_NE(json.find(R"("path":")" + shown + R"(X")"), std::string::npos) << json;
    }
}

}  // namespace
}  // namespace varnolt::fat12
