// The page's converter: the core (varnolt.h, and texts/texts.h for its texts) behind a
// small C interface for the page's script, compiled to WebAssembly.
//
// One conversion at a time, its state owned here. The script asks for room
// for the image's bytes (varnolt_web_input), fills it, then calls varnolt_web_start
// once and varnolt_web_step until it says done or failed, reading after each
// call the text that call produced: the summary line, the letters of the
// records converted, their cells for the page's map of tracks, and the
// messages, every one in the command line's words. The header's numbers
// (tracks, sides, sectors) are handed over as numbers. The converted image
// is at varnolt_web_output; varnolt_web_end frees it all. Nothing here
// touches a file, the console or the network. The numbers the script and
// this file share (step results, page messages) are named once, here, and
// told to the script by varnolt_web_codes.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "texts/texts.h"
#include "varnolt.h"

namespace varnolt::web {
namespace {

// The largest file the page takes, and the largest image it makes: all of
// it is held in the browser's memory at once.
constexpr std::size_t MaxFileBytes = std::size_t{64} * 1024 * 1024;
// Records converted by one call of varnolt_web_step at most, so that the page
// can show the letters of a large image as it goes.
constexpr std::size_t MaxStepRecords = 256;

enum StepStatus : int {
    GoingOn = 0,  // more records to convert
    Done = 1,     // every record converted; the image is at varnolt_web_output
    Failed = 2,   // the image is refused or a record failed; the messages say why
};

struct Conversion {
    std::string name;
    std::unique_ptr<std::uint8_t[]> input;
    std::size_t inputSize = 0;
    std::size_t consumed = VARNOLT_HEADER_BYTES;  // input bytes taken: the header, then whole records
    varnolt_header header{};
    varnolt_record_loop loop{};
    std::unique_ptr<std::uint8_t[]> output;
    std::size_t outputRoom = 0;
    std::size_t produced = 0;
    // The text of the last call.
    std::string summary;
    std::string letters;
    std::string cells;     // per record: 'u' raw, 'c' packed, 's' not a full track
    std::string messages;  // whole lines, each ended by '\n'
};

Conversion conversion;

// "64 MiB", "2 GiB", "1.5 KiB": a size in the largest unit it fills, as
// people read it.
std::string HumanSize(const double bytes) {
    constexpr std::array<const char*, 4> Units{"bytes", "KiB", "MiB", "GiB"};
    double size = bytes;
    std::size_t unit = 0;
    while (size >= 1024 && unit + 1 < Units.size()) {
        size /= 1024;
        ++unit;
    }
    std::array<char, 32> text{};
    if (unit == 0) {
        std::snprintf(text.data(), text.size(), "%.0f bytes", bytes);
    } else {
        std::snprintf(text.data(), text.size(), size < 10 ? "%.3g %s" : "%.4g %s", size, Units[unit]);
    }
    return text.data();
}

void AddMessage(const std::string& line) {
    conversion.messages += line;
    conversion.messages += '\n';
}

// The refusal of the header or of its geometry, as the program shows it.
void AddRefusal(const HeaderRefusal& refusal) {
    AddMessage(refusal.stream == MessageStream::Console ? refusal.text
                                                        : Diagnostic(conversion.name, refusal.text));
}

// Empties the text of the last call, before the next one adds its own.
void ClearText() {
    conversion.summary.clear();
    conversion.letters.clear();
    conversion.cells.clear();
    conversion.messages.clear();
}

// Grows the output to hold at least `room` bytes, keeping what it holds.
// (Not filled: only what the conversion writes is ever read. This C++
// library has no make_unique_for_overwrite.)
void GrowOutput(const std::size_t room) {
    assert(room > conversion.outputRoom);
    auto grown = std::unique_ptr<std::uint8_t[]>(new std::uint8_t[room]);
    std::copy_n(conversion.output.get(), conversion.produced, grown.get());
    conversion.output = std::move(grown);
    conversion.outputRoom = room;
}

}  // namespace
}  // namespace varnolt::web

using namespace varnolt;
using namespace varnolt::web;

extern "C" {

// The largest file, in bytes, that the page converts or unpacks.
EMSCRIPTEN_KEEPALIVE std::uint32_t varnolt_web_max_file_bytes() {
    return static_cast<std::uint32_t>(MaxFileBytes);
}

// Ends any conversion and gives room for `size` bytes of the image named
// `name`, to be filled by the caller before varnolt_web_start. Null when `size`
// is above varnolt_web_max_file_bytes.
EMSCRIPTEN_KEEPALIVE std::uint8_t* varnolt_web_input(const char* const name, const std::uint32_t size) {
    conversion = Conversion{};
    conversion.name = name;
    if (size > MaxFileBytes) {
        return nullptr;
    }
    conversion.input = std::unique_ptr<std::uint8_t[]>(new std::uint8_t[std::max<std::size_t>(size, 1)]);
    conversion.inputSize = size;
    return conversion.input.get();
}

// Reads the header: the summary line, or the refusal.
EMSCRIPTEN_KEEPALIVE int varnolt_web_start() {
    ClearText();
    const std::span<const std::uint8_t> bytes(conversion.input.get(), conversion.inputSize);
    const std::string& name = conversion.name;
    if (const varnolt_refusal header = varnolt_parse_header(bytes.data(), bytes.size(), &conversion.header);
        header.error != VARNOLT_OK) {
        AddRefusal(DescribeHeaderRefusal(name, header));
        return Failed;
    }
    conversion.summary = SummaryLine(conversion.header);
    if (const varnolt_refusal geometry = varnolt_check_geometry(&conversion.header);
        geometry.error != VARNOLT_OK) {
        AddRefusal(DescribeHeaderRefusal(name, geometry));
        return Failed;
    }
    conversion.loop = varnolt_start_records(&conversion.header);
    const std::size_t expected = static_cast<std::size_t>(
        std::min<std::uint64_t>(varnolt_image_bytes(&conversion.header), MaxFileBytes));
    GrowOutput(expected + VARNOLT_MAX_TRACK_BYTES);
    return GoingOn;
}

// Converts up to `records` records (at least 1, at most MaxStepRecords):
// their letters, and a warning for each track that is not full.
EMSCRIPTEN_KEEPALIVE int varnolt_web_step(const std::uint32_t records) {
    ClearText();
    std::array<varnolt_track, MaxStepRecords> reports;
    const std::size_t wanted = std::clamp<std::size_t>(records, 1, MaxStepRecords);
    const varnolt_progress progress = varnolt_convert_records(
        &conversion.loop, conversion.input.get() + conversion.consumed,
        conversion.inputSize - conversion.consumed, true, conversion.output.get() + conversion.produced,
        conversion.outputRoom - conversion.produced, reports.data(), wanted);
    conversion.consumed += progress.consumed;
    conversion.produced += progress.produced;
    for (std::size_t i = 0; i < progress.finished; ++i) {
        const varnolt_track& track = reports[i];
        conversion.letters += track.letter;
        conversion.cells += track.size == track.full_size ? track.letter : 's';
        if (track.size != track.full_size) {
            AddMessage(Diagnostic(conversion.name, ShortTrackWarning(track)));
        }
    }
    if (progress.failure.error != VARNOLT_OK) {
        AddMessage(Diagnostic(conversion.name, RefusalText(progress.failure)));
        return Failed;
    }
    // The page holds no image above MaxFileBytes.
    if (conversion.produced > MaxFileBytes) {
        AddMessage(Diagnostic(conversion.name, "converts to more than " +
                                                   HumanSize(static_cast<double>(MaxFileBytes)) +
                                                   ", more than this page holds"));
        return Failed;
    }
    if (progress.done) {
        return Done;
    }
    // With the whole input at hand, a call stops short only for want of
    // output room: a packed record needs room for the largest track. Up to
    // MaxFileBytes + VARNOLT_MAX_TRACK_BYTES there always is some.
    if (progress.finished == 0) {
        assert(conversion.outputRoom < MaxFileBytes + VARNOLT_MAX_TRACK_BYTES);
        GrowOutput(std::min(conversion.outputRoom * 2, MaxFileBytes + VARNOLT_MAX_TRACK_BYTES));
    }
    return GoingOn;
}

// The text of the last call of varnolt_web_start or varnolt_web_step, in UTF-8.
EMSCRIPTEN_KEEPALIVE const char* varnolt_web_summary() {
    return conversion.summary.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* varnolt_web_letters() {
    return conversion.letters.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* varnolt_web_cells() {
    return conversion.cells.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* varnolt_web_messages() {
    return conversion.messages.c_str();
}

// The header's numbers once varnolt_web_start has given its summary line:
// tracks (0 when the first is above the last), sides and sectors per track.
EMSCRIPTEN_KEEPALIVE std::uint32_t varnolt_web_tracks() {
    return static_cast<std::uint32_t>(varnolt_track_count(&conversion.header));
}
EMSCRIPTEN_KEEPALIVE std::uint32_t varnolt_web_sides() {
    return static_cast<std::uint32_t>(varnolt_side_count(&conversion.header));
}
EMSCRIPTEN_KEEPALIVE std::uint32_t varnolt_web_sectors() {
    return conversion.header.sectors_per_track;
}

// The converted image once varnolt_web_step has said Done.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* varnolt_web_output() {
    return conversion.output.get();
}
EMSCRIPTEN_KEEPALIVE std::uint32_t varnolt_web_output_size() {
    return static_cast<std::uint32_t>(conversion.produced);
}

// Frees the conversion's memory.
EMSCRIPTEN_KEEPALIVE void varnolt_web_end() {
    conversion = Conversion{};
}

// The page's own messages, about files it does not hand to the converter,
// as one line in the command line's form.
enum PageMessage : int {
    FileTooLarge = 0,     // a file above MaxFileBytes
    EmptyArchive = 1,     // a zip archive with no MSA image in it
    BadArchive = 2,       // a zip archive that cannot be unpacked
    Unreadable = 3,       // a file that the browser cannot read
    NestedTooDeep = 4,    // a zip archive inside more zips than the page opens
    ArchiveTooLarge = 5,  // a zip archive that unpacks to more than the page takes
    NotAnImage = 6,       // a file in a zip archive that is neither an image nor a zip
    Encrypted = 7,        // a zip archive's entry that is encrypted
    ZipTooLarge = 8,      // `number`: the size of a zip archive above MaxUnpackedBytes
};
// Zips inside zips that the page opens, the one picked or dropped counted,
// and what all the zips of one file may unpack to: a zip bomb meets one of
// these and is refused. A zip archive itself may be as large as all it
// unpacks to: its entries are read from it by slices.
constexpr int MaxZipDepth = 4;
constexpr std::uint64_t MaxUnpackedBytes = std::uint64_t{2} * 1024 * 1024 * 1024;
constexpr std::uint32_t MaxZipEntries = 10000;

EMSCRIPTEN_KEEPALIVE int varnolt_web_max_zip_depth() {
    return MaxZipDepth;
}
EMSCRIPTEN_KEEPALIVE double varnolt_web_max_unpacked_bytes() {
    return static_cast<double>(MaxUnpackedBytes);
}
EMSCRIPTEN_KEEPALIVE std::uint32_t varnolt_web_max_zip_entries() {
    return MaxZipEntries;
}
EMSCRIPTEN_KEEPALIVE const char* varnolt_web_page_message(const int which, const char* const name,
                                                          const double number) {
    static std::string line;
    switch (which) {
    case FileTooLarge:
        line = Diagnostic(
            name, "is larger than the " + HumanSize(static_cast<double>(MaxFileBytes)) + " this page takes");
        break;
    case EmptyArchive:
        line = Diagnostic(name, "is a zip archive with no MSA image in it");
        break;
    case BadArchive:
        line = Diagnostic(name, "is a zip archive that cannot be unpacked");
        break;
    case NestedTooDeep:
        line = Diagnostic(name, "is a zip archive inside " + std::to_string(MaxZipDepth) +
                                    " others, more than this page opens");
        break;
    case ArchiveTooLarge:
        line = Diagnostic(name, "is a zip archive that unpacks to more than " +
                                    HumanSize(static_cast<double>(MaxUnpackedBytes)) + " or " +
                                    std::to_string(MaxZipEntries) + " files, more than this page takes");
        break;
    case NotAnImage:
        line = Diagnostic(name, "is not an MSA image or a zip archive; left out");
        break;
    case Encrypted:
        line = Diagnostic(name, "is encrypted");
        break;
    case ZipTooLarge:
        line = Diagnostic(name, "is a zip archive of " + HumanSize(number) + ", more than the " +
                                    HumanSize(static_cast<double>(MaxUnpackedBytes)) + " this page takes");
        break;

    default:
        line = Diagnostic(name, "cannot be read");
        break;
    }
    return line.c_str();
}

// The numbers the script shares with this file, by name, as a JSON text:
// {"step":{"GoingOn":0,...},"message":{"FileTooLarge":0,...}}.
EMSCRIPTEN_KEEPALIVE const char* varnolt_web_codes() {
#define VARNOLT_WEB_CODE(name) "\"" #name "\":" + std::to_string(name)
    static const std::string codes =
        std::string("{\"step\":{") + VARNOLT_WEB_CODE(GoingOn) + "," + VARNOLT_WEB_CODE(Done) + "," +
        VARNOLT_WEB_CODE(Failed) + "},\"message\":{" + VARNOLT_WEB_CODE(FileTooLarge) + "," +
        VARNOLT_WEB_CODE(EmptyArchive) + "," + VARNOLT_WEB_CODE(BadArchive) + "," +
        VARNOLT_WEB_CODE(Unreadable) + "," + VARNOLT_WEB_CODE(NestedTooDeep) + "," +
        VARNOLT_WEB_CODE(ArchiveTooLarge) + "," + VARNOLT_WEB_CODE(NotAnImage) + "," +
        VARNOLT_WEB_CODE(Encrypted) + "," + VARNOLT_WEB_CODE(ZipTooLarge) + "}}";
#undef VARNOLT_WEB_CODE
    return codes.c_str();
}

}  // extern "C"
