// The page's listing of a converted disk: the FAT12 reader (src/fat12/)
// behind one C function for the page's script.
//
// varnolt_web_disk_contents(image, size) reads the ST image's file system and
// returns a NUL-terminated JSON text, owned here and valid until the next
// call, of one of two forms:
//   {"fat":false,"reason":"no FAT12 file system: ..."}
//   {"fat":true,"label":"NAME" or null,"files":[{"path":"FOLDER/NAME.EXT",
//    "size":123,"date":"1987-03-02 12:00","folder":false,"warned":false,
//    "parts":[[offset,length],...],"text":false},...],"warnings":["..."]}
// The files are every entry of every folder, in the order of its folder,
// depth first. Names are as mtools shows them: the long name where there is
// one (with "short":"NAME~1.EXT", the short one, beside it), else the name
// in the Atari ST character set; a control character (and a "/" inside a
// name) becomes U+FFFD, so that a path has no "/" but those between
// folders. Dates are as stored, "YYYY-MM-DD HH:MM", not checked. "warned"
// says that a warning names the entry. A file's "parts" are where its bytes
// lie in the image, in order: the bytes mcopy gives, or those its damaged
// chain still holds. "text" says that its bytes read as text: no NUL but
// those at the end, and few other control characters.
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
#include <vector>

#include "fat12/fat12.h"

namespace varnolt::web {
namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// `text`, valid UTF-8, as the inside of a JSON string; with `name`, a "/"
// too is replaced.
void AppendEscaped(std::string& out, const std::string_view text, const bool name) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || (name && c == '/')) {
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
        AppendEscaped(name, fat12::ShownName(listing.entries[at]), true);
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

// Whether the file's bytes read as text: some, with no NUL but a padding of
// NULs or Ctrl-Z at the end, and at most one in eight other control
// characters than tabs, line and page breaks (word processors' files keep
// their marks in a few).
bool ReadsAsText(const std::span<const std::uint8_t> image, const fat12::Listing& listing,
                 const fat12::Entry& entry) {
    const std::span<const fat12::Extent> extents(listing.extents.data() + entry.firstExtent,
                                                 entry.extentCount);
    // The bytes before the padding at the end.
    std::size_t length = entry.readable;
    for (std::size_t e = extents.size(); e > 0; --e) {
        const fat12::Extent& extent = extents[e - 1];
        std::size_t kept = extent.length;
        while (kept > 0 &&
               (image[extent.offset + kept - 1] == 0 || image[extent.offset + kept - 1] == 0x1A)) {
            --kept;
        }
        length -= extent.length - kept;
        if (kept > 0) {
            break;
        }
    }
    std::size_t marks = 0;
    std::size_t index = 0;
    for (const fat12::Extent& extent : extents) {
        for (std::size_t i = 0; i < extent.length && index < length; ++i, ++index) {
            const std::uint8_t byte = image[extent.offset + i];
            if (byte == 0) {
                return false;
            }
            marks += (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f') ? 1 : 0;
        }
    }
    return length > 0 && marks * 8 <= length;
}

// The entry `i` of the listing as a JSON object.
void AppendEntry(std::string& out, const std::span<const std::uint8_t> image, const fat12::Listing& listing,
                 const std::size_t i, const bool warned) {
    const fat12::Entry& entry = listing.entries[i];
    out += R"({"path":)";
    AppendPath(out, listing, i);
    if (!entry.longName.empty()) {
        std::string shortName;
        fat12::AppendAtariText(shortName, entry.name);
        out += R"(,"short":")";
        AppendEscaped(out, shortName, true);
        out += '"';
    }
    out += R"(,"size":)" + std::to_string(entry.size) + R"(,"date":)";
    AppendDate(out, entry);
    out += entry.IsFolder() ? R"(,"folder":true)" : R"(,"folder":false)";
    out += warned ? R"(,"warned":true)" : R"(,"warned":false)";
    if (!entry.IsFolder()) {
        out += R"(,"parts":[)";
        for (std::size_t e = 0; e < entry.extentCount; ++e) {
            const fat12::Extent& extent = listing.extents[entry.firstExtent + e];
            out += (e == 0 ? "[" : ",[") + std::to_string(extent.offset) + ',' +
                   std::to_string(extent.length) + ']';
        }
        out += ReadsAsText(image, listing, entry) ? R"(],"text":true)" : R"(],"text":false)";
    }
    out += '}';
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
        std::string label;
        fat12::AppendAtariText(label, listing.label);
        AppendString(out, label);
    } else {
        out += "null";
    }
    out += R"(,"files":[)";
    std::vector<bool> warned(listing.entries.size());
    for (const fat12::Warning& warning : listing.warnings) {
        if (warning.entry != fat12::Root) {
            warned[warning.entry] = true;
        }
    }
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        out += i == 0 ? "" : ",";
        AppendEntry(out, image, listing, i, warned[i]);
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
