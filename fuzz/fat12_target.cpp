// The fuzz target of the FAT12 reader: any bytes as a disk image, read by
// ReadVolume and listed as JSON by the page's varnolt_web_disk_contents.
//
// On every input it checks, beside the sanitizers' watch over every read:
// - a volume is taken only with parameters inside their limits, its FATs and
//   root directory inside the image;
// - the listing is a tree: each entry's folder comes before it and is a
//   folder, no path is deeper than MaxDepth, at most MaxEntries entries, and
//   each warning names the root or an entry;
// - a file's extents lie inside the image and hold its readable bytes, at
//   most its size;
// - the root's entries are those of a plain second scan of the root
//   directory made here: every entry before the first end mark, but deleted
//   ones, long-name parts, labels, "." and "..";
// - the JSON text is one well-formed value of valid UTF-8, says "fat":true
//   exactly when a volume was taken, and has one "path" per entry.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "fat12/fat12.h"
#include "json_check.h"

extern "C" const char* varnolt_web_disk_contents(const std::uint8_t* image, std::uint32_t size);

namespace {

using namespace varnolt::fat12;

void Check(const bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fat12_target: check failed: %s\n", what);
        std::abort();
    }
}

// The root's entries as a plain scan of the root directory finds them.
std::size_t RootEntries(const std::span<const std::uint8_t> image, const Volume& volume) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < volume.rootEntries; ++i) {
        const std::uint8_t* entry = image.data() + volume.rootOffset + i * EntrySize;
        const std::uint8_t attributes = entry[11];
        if (entry[0] == 0) {
            break;
        }
        const bool dot = entry[0] == '.' && [&] {
            for (std::size_t j = 1; j < 11; ++j) {
                if (entry[j] != ' ' && entry[j] != 0 && !(j == 1 && entry[j] == '.')) {
                    return false;
                }
            }
            return true;
        }();
        if (entry[0] != 0xE5 && (attributes & 0x3F) != 0x0F && (attributes & 0x08) == 0 && !dot) {
            ++count;
        }
    }
    return count;
}

std::size_t Count(const std::string_view text, const std::string_view word) {
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> image(data, size);
    const Reading reading = ReadVolume(image);
    Check(ReadBootSector(image).refusal == reading.boot.refusal, "the boot sector reads the same alone");
    const std::string json = varnolt_web_disk_contents(data, static_cast<std::uint32_t>(size));
    Check(varnolt::test::JsonCheck::Valid(json), "the listing is valid JSON");
    if (reading.boot.refusal != Refusal::None) {
        Check(json.starts_with(R"({"fat":false,"reason":"no FAT12 file system: )"), "a refusal says so");
        Check(!RefusalText(reading.boot).empty(), "a refusal has its words");
        return 0;
    }
    Check(json.starts_with(R"({"fat":true,)"), "a volume says so");
    const Listing& listing = reading.listing;
    const Volume& volume = listing.volume;
    const std::uint32_t bps = volume.bytesPerSector;
    Check(bps == 512 || bps == 1024 || bps == 2048 || bps == 4096, "bytes per sector");
    Check(volume.clusterBytes <= 32768 && volume.clusterBytes % bps == 0, "cluster size");
    Check(volume.fatCount == 1 || volume.fatCount == 2, "FAT count");
    Check(volume.clusterCount >= 1 && volume.clusterCount < Fat12ClusterLimit, "FAT12 by its clusters");
    Check(std::size_t{volume.sectorsPerFat} * bps >= (std::size_t{volume.clusterCount} + 2) * 3 / 2,
          "FAT size");
    Check(volume.rootOffset + std::size_t{volume.rootEntries} * EntrySize <= size, "root inside the image");
    Check(listing.entries.size() <= MaxEntries, "entries at most MaxEntries");

    std::size_t rootCount = 0;
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        const Entry& entry = listing.entries[i];
        std::size_t depth = 1;
        for (std::size_t at = entry.parent; at != Root; at = listing.entries[at].parent) {
            Check(at < i && listing.entries[at].IsFolder(), "a parent comes before and is a folder");
            ++depth;
        }
        Check(depth <= MaxDepth, "no deeper than MaxDepth");
        std::size_t held = 0;
        Check(entry.firstExtent + entry.extentCount <= listing.extents.size(), "extents in the listing");
        for (std::size_t e = entry.firstExtent; e < entry.firstExtent + entry.extentCount; ++e) {
            const Extent& extent = listing.extents[e];
            Check(extent.offset <= size && extent.length <= size - extent.offset,
                  "an extent inside the image");
            held += extent.length;
        }
        Check(held == entry.readable && entry.readable <= entry.size, "the extents hold the readable bytes");
        Check(!entry.IsFolder() || entry.extentCount == 0, "no extents for a folder");
        rootCount += entry.parent == Root ? 1 : 0;
    }
    bool full = false;
    for (const Warning& warning : listing.warnings) {
        Check(warning.entry == Root || warning.entry < listing.entries.size(), "a warning names an entry");
        Check(warning.other == Root || warning.other < listing.entries.size(),
              "a warning's other is an entry");
        Check(!WarningText(warning, listing).empty(), "a warning has its words");
        full = full || warning.problem == Problem::TooManyEntries;
    }
    if (!full) {
        Check(rootCount == RootEntries(image, volume), "the root's entries are those of a plain scan");
    }
    Check(Count(json, R"({"path":)") == listing.entries.size(), "one path per entry");
    return 0;
}
