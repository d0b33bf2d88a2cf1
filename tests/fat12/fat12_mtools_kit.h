// What the FAT12 reader's tests against mtools share: commands run through
// a shell, a scratch folder, a listing as mdir gives it and as the reader
// does, and each file's bytes against mcopy's. POSIX systems only.
#pragma once

#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fat12/fat12.h"
#include "fat12_test_kit.h"
#include "json_check.h"

namespace varnolt::fat12::mtools_kit {

using test::fat12::Bytes;
using test_kit::Json;
using test_kit::Read;
using test_kit::WarningTexts;

// What a command writes on its standard output (its standard error too),
// and its status.
struct Output {
    int status = -1;
    std::string text;
};

inline Output Shell(const std::string& command) {
    Output output;
    FILE* const pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.text.append(buffer, got);
    }
    const int status = pclose(pipe);
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

inline std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

inline bool HaveMtools() {
    return Shell("command -v mdir").status == 0;
}

// A listing as mtools and the reader both give it: the label and, for each
// folder ("" for the root), its entries in order as "NAME SIZE DATE H:MM"
// ("NAME <DIR> DATE H:MM" for a folder), with " LONG NAME" after it where
// there is one.
struct Contents {
    bool hasLabel = false;
    std::string label;
    std::map<std::string, std::vector<std::string>> folders;
};

inline std::string Line(const std::string& name, const std::string& size, const std::string& date, int hour,
                        int minute) {
    return name + " " + size + " " + date + " " + std::to_string(hour) + ":" + (minute < 10 ? "0" : "") +
           std::to_string(minute);
}

inline std::string RightTrimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// `mdir -/ -a`'s listing (or `mdir -a`'s, of a root with no entry at all).
inline Contents FromMdir(const std::string& text) {
    Contents contents;
    std::istringstream lines(text);
    std::string line;
    std::string folder;
    bool inFolder = false;
    while (std::getline(lines, line)) {
        if (line.starts_with(" Volume in drive ")) {
            const std::size_t is = line.find(" is ");
            contents.hasLabel = is != std::string::npos && line.find("has no label") == std::string::npos;
            if (contents.hasLabel) {
                contents.label = RightTrimmed(line.substr(is + 4));
            }
        } else if (line.starts_with("Total files listed:")) {
            inFolder = false;
        } else if (line.starts_with("Directory for ::/")) {
            folder = line.substr(17);
            contents.folders[folder];
            inFolder = true;
        } else if (inFolder && line.size() > 12 && line[0] != ' ' && line[0] != '.') {
            const std::string base = RightTrimmed(line.substr(0, 8));
            const std::string extension = RightTrimmed(line.substr(9, 3));
            std::istringstream rest(line.substr(12));
            std::string size;
            std::string date;
            std::string clock;
            rest >> size >> date >> clock;
            const std::size_t colon = clock.find(':');
            const int hour = std::atoi(clock.substr(0, colon).c_str());
            const int minute = std::atoi(clock.substr(colon + 1).c_str());
            std::string longName;
            std::getline(rest, longName);
            longName = RightTrimmed(longName);
            longName.erase(0, longName.find_first_not_of(' ') == std::string::npos
                                  ? longName.size()
                                  : longName.find_first_not_of(' '));
            contents.folders[folder].push_back(
                Line(base + (extension.empty() ? "" : "." + extension), size, date, hour, minute) +
                (longName.empty() ? "" : " " + longName));
        }
    }
    return contents;
}

inline Contents FromReader(const Listing& listing) {
    Contents contents{.hasLabel = listing.hasLabel, .label = listing.label, .folders = {{"", {}}}};
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        const Entry& entry = listing.entries[i];
        const Stamp s = DecodeStamp(entry.date, entry.time);
        char date[16];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", s.year, s.month, s.day);
        const std::string parent = entry.parent == Root ? "" : Path(listing, entry.parent);
        contents.folders[parent].push_back(Line(entry.longName.empty() ? ShownName(entry) : entry.name,
                                                entry.IsFolder() ? "<DIR>" : std::to_string(entry.size), date,
                                                s.hour, s.minute) +
                                           (entry.longName.empty() ? "" : " " + entry.longName));
        if (entry.IsFolder()) {
            contents.folders[Path(listing, i)];
        }
    }
    return contents;
}

inline Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Scratch {
    Scratch() {
        std::string name = (std::filesystem::temp_directory_path() / "fat12_test.XXXXXX").string();
        if (mkdtemp(name.data()) != nullptr) {
            path = name;
        }
    }
    ~Scratch() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::filesystem::path path;
};

// Compares the reader's listing of the disk image `st` with mtools's.
inline void CompareWithMtools(const std::filesystem::path& st) {
    const Bytes image = ReadFile(st);
    const Reading reading = Read(image);
    const std::string mtools = "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mdir -a -i " + Quoted(st.string()) + " ::";
    Output listed = Shell("LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mdir -/ -a -i " + Quoted(st.string()) + " ::");
    if (listed.status != 0) {
        // mdir -/ finds nothing to list in a root with no entry at all.
        listed = Shell(mtools);
        if (listed.status == 0) {
            EXPECT_NE(listed.text.find("No files"), std::string::npos) << listed.text;
        }
    }
    if (listed.status != 0) {
        EXPECT_NE(reading.boot.refusal, Refusal::None) << "mtools refuses it: " << listed.text;
        return;
    }
    EXPECT_EQ(reading.boot.refusal, Refusal::None) << RefusalText(reading.boot);
    const Contents expected = FromMdir(listed.text);
    const Contents got = FromReader(reading.listing);
    EXPECT_EQ(got.hasLabel, expected.hasLabel);
    EXPECT_EQ(got.label, expected.label);
    EXPECT_EQ(got.folders, expected.folders) << listed.text;
    EXPECT_TRUE(reading.listing.warnings.empty()) << testing::PrintToString(WarningTexts(reading.listing));
    EXPECT_TRUE(test::JsonCheck::Valid(Json(image)));
}

// The bytes of the file `entry` as its extents give them.
inline Bytes FileBytes(const Bytes& image, const Listing& listing, const Entry& entry) {
    Bytes bytes;
    for (std::size_t e = entry.firstExtent; e < entry.firstExtent + entry.extentCount; ++e) {
        const Extent& extent = listing.extents[e];
        bytes.insert(bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(extent.offset),
                     image.begin() + static_cast<std::ptrdiff_t>(extent.offset + extent.length));
    }
    return bytes;
}

// Compares each file's bytes in the disk image `st` with those mcopy copies
// of it (its whole tree, by the names mtools shows). Paths outside ASCII are
// passed over, since mtools writes them in its own code page: the number of
// files compared.
inline std::size_t CompareFilesWithMcopy(const std::filesystem::path& st, const Scratch& scratch,
                                         const bool ascii) {
    const Bytes image = ReadFile(st);
    const Reading reading = Read(image);
    const std::filesystem::path out = scratch.path / (st.stem().string() + ".files");
    std::filesystem::create_directories(out);
    const Output copied = Shell("LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mcopy -s -n -m -i " +
                                Quoted(st.string()) + " '::*' " + Quoted(out.string()));
    if (reading.listing.entries.empty()) {
        return 0;
    }
    EXPECT_EQ(copied.status, 0) << copied.text;
    std::size_t compared = 0;
    for (std::size_t i = 0; i < reading.listing.entries.size(); ++i) {
        const Entry& entry = reading.listing.entries[i];
        const std::string path = Path(reading.listing, i);
        if (entry.IsFolder() ||
            (ascii && std::any_of(path.begin(), path.end(), [](const char c) { return (c & 0x80) != 0; }))) {
            continue;
        }
        SCOPED_TRACE(path);
        const std::filesystem::path host = out / std::filesystem::u8path(path);
        if (!std::filesystem::is_regular_file(host)) {
            ADD_FAILURE() << "mcopy wrote no " << host << ": " << copied.text;
            continue;
        }
        EXPECT_EQ(entry.readable, entry.size);
        EXPECT_TRUE(FileBytes(image, reading.listing, entry) == ReadFile(host));
        ++compared;
    }
    return compared;
}

}  // namespace varnolt::fat12::mtools_kit

#endif
