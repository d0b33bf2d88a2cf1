// What the FAT12 reader's tests share: a disk image read, and listed as the
// page lists it, from a copy of exactly its bytes; the words of a listing's
// warnings; the small tree of folders that many disks are made from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fat12/fat12.h"
#include "fat12_builder.h"

extern "C" const char* varnolt_web_disk_contents(const std::uint8_t* image, std::uint32_t size);

namespace varnolt::fat12::test_kit {

using test::fat12::Bytes;
using test::fat12::Date;
using test::fat12::Node;
using test::fat12::Time;

// Reads a copy of exactly `image`'s bytes, so that AddressSanitizer sees a
// read past its end.
inline Reading Read(const Bytes& image) {
    const Bytes copy(image);
    return ReadVolume(copy);
}

inline std::string Json(const Bytes& image) {
    const Bytes copy(image);
    return varnolt_web_disk_contents(copy.data(), static_cast<std::uint32_t>(copy.size()));
}

inline std::vector<std::string> WarningTexts(const Listing& listing) {
    std::vector<std::string> texts;
    for (const Warning& warning : listing.warnings) {
        texts.push_back(WarningText(warning, listing));
    }
    return texts;
}

// A disk of three levels: files with dates, an empty file, an empty folder.
inline std::vector<Node> SmallTree() {
    return {
        {.name = "README  TXT", .size = 1200, .date = Date(1987, 3, 2), .time = Time(12, 0, 58)},
        {.name = "GAMES",
         .folder = true,
         .date = Date(1990, 1, 1),
         .children =
             {{.name = "PACMAN  PRG", .size = 5000, .date = Date(1988, 12, 31), .time = Time(23, 59, 0)},
              {.name = "LEVELS", .folder = true, .children = {{.name = "LEVEL1  DAT", .size = 10}}},
              {.name = "EMPTY", .folder = true}}},
        {.name = "ZERO", .size = 0, .date = Date(2107, 12, 31), .time = Time(0, 0, 0)},
    };
}

}  // namespace varnolt::fat12::test_kit
