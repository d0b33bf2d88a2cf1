// The page's listing of a converted disk: the FAT12 reader (src/fat12/)
// behind one C function for the page's script.
//
// varnolt_web_disk_contents(image, size) reads the ST image's file system and
// returns a NUL-terminated JSON text, owned here and valid until the next
// call, of one of two forms:
//   {"fat":false,"reason":"no FAT12 file system: ..."}
//   {"fat":true,"label":"NAME" or null,"files":[{"path":"FOLDER/NAME.EXT",
//    "size":123,"date":"1987-03-02 12:00","folder":false},...],"warnings":["..."]}
// The files are every entry of every folder, in the order of its folder,
// depth first. Names are the bytes stored on the disk: printable ASCII stays
// as it is, and every other byte (and a "/" inside a name) becomes U+FFFD, so
// that the text is valid UTF-8 and a path has no "/" but those between
// folders. Dates are as stored, "YYYY-MM-DD HH:MM", not checked.
#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#else
// Built natively by the tests.
#define EMSCRIPTEN_KEEPALIVE
#endif

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fat12/fat12.h"

namespace varnolt::web {
namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// `text` as the inside of a JSON string; with `name`, a "/" too is replaced.
void AppendEscaped(std::string& out, const std::string_view text, const bool name) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E || (name && c == '/')) {
            out += Replacement;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
}

void AppendString(std::string& out, const std::string_view text) {
    out += '"';
    AppendEscaped(out, text, false);
    out += '"';
}

void AppendPath(std::string& out, const fat12::Listing& listing, const std::size_t entry) {
    std::string path;
    // A folder always comes before its entries, so the walk up ends.
    for (std::size_t at = entry; at != fat12::Root; at = listing.entries[at].parent) {
        std::string name;
        AppendEscaped(name, listing.entries[at].name, true);
        if (!path.empty()) {
            name += '/';
        }
        path.insert(0, name);
    }
    out += '"';
    out += path;
    out += '"';
}

// `value` (below 10^digits) in `digits` decimal digits.
void AppendDigits(std::string& out, const int value, const int digits) {
    for (int unit = digits == 4 ? 1000 : 10; unit > 0; unit /= 10) {
        out += static_cast<char>('0' + value / unit % 10);
    }
}

// "YYYY-MM-DD HH:MM": the year is 1980 to 2107, every other field below 64.
void AppendDate(std::string& out, const fat12::Entry& entry) {
    const fat12::Stamp stamp = fat12::DecodeStamp(entry.date, entry.time);
    out += '"';
    AppendDigits(out, stamp.year, 4);
    out += '-';
    AppendDigits(out, stamp.month, 2);
    out += '-';
    AppendDigits(out, stamp.day, 2);
    out += ' ';
    AppendDigits(out, stamp.hour, 2);
    out += ':';
    AppendDigits(out, stamp.minute, 2);
    out += '"';
}

std::string Contents(const std::span<const std::uint8_t> image) {
    const fat12::Reading reading = fat12::ReadVolume(image);
    std::string out;
    if (reading.boot.refusal != fat12::Refusal::None) {
        out += R"({"fat":false,"reason":)";
        AppendString(out, "no FAT12 file system: " + fat12::RefusalText(reading.boot));
        out += '}';
        return out;
    }
    const fat12::Listing& listing = reading.listing;
    out += R"({"fat":true,"label":)";
    if (listing.hasLabel) {
        AppendString(out, listing.label);
    } else {
        out += "null";
    }
    out += R"(,"files":[)";
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        const fat12::Entry& entry = listing.entries[i];
        out += i == 0 ? R"({"path":)" : R"(,{"path":)";
        AppendPath(out, listing, i);
        out += R"(,"size":)" + std::to_string(entry.size) + R"(,"date":)";
        AppendDate(out, entry);
        out += entry.IsFolder() ? R"(,"folder":true})" : R"(,"folder":false})";
    }
    out += R"(],"warnings":[)";
    for (std::size_t i = 0; i < listing.warnings.size(); ++i) {
        if (i != 0) {
            out += ',';
        }
        AppendString(out, fat12::WarningText(listing.warnings[i], listing));
    }
    out += "]}";
    return out;
}

std::string contents;  // the last call's text

}  // namespace
}  // namespace varnolt::web

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* varnolt_web_disk_contents(const std::uint8_t* const image,
                                                           const std::uint32_t size) {
    using varnolt::web::contents;
    contents = varnolt::web::Contents(image == nullptr ? std::span<const std::uint8_t>()
                                                       : std::span<const std::uint8_t>(image, size));
    return contents.c_str();
}

}  // extern "C"
