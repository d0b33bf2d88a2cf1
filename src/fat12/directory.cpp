// The walk through a volume's folders: the root directory, then each folder's
// cluster chain, depth first, and each file's chain as its entry is read.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fat12/fat12.h"
#include "fat12/long_name.h"

namespace varnolt::fat12 {
namespace {

constexpr std::uint8_t Deleted = 0xE5;
constexpr std::uint8_t DeletedStandIn = 0x05;  // a name's first byte 0xE5, as stored
constexpr std::uint32_t BadCluster = 0xFF7;
constexpr std::uint32_t FirstEndOfChain = 0xFF8;

// One walk: the image, the listing it fills, which folder or file holds
// each cluster read so far, and the long name under way.
struct Walk {
    std::span<const std::uint8_t> image;
    Listing& listing;
    // For each cluster number, 0 or 1 + the index of the entry whose chain
    // first held it.
    std::vector<std::uint32_t> holder;
    // For each cluster number, 0 or 1 + the index of the last file whose
    // chain went through it: a file's chain that comes back to one loops.
    std::vector<std::uint32_t> seen;
    LongNameParts longName;
};

void Warn(Walk& walk, const Problem problem, const std::size_t entry, const std::uint64_t value,
          const std::uint64_t limit = 0, const std::size_t other = Root) {
    walk.listing.warnings.push_back(
        {.problem = problem, .entry = entry, .value = value, .limit = limit, .other = other});
}

std::uint32_t LastCluster(const Volume& volume) {
    return volume.clusterCount + 1;
}

// The FAT's entry for `cluster` (2 to LastCluster), from the first FAT,
// which ReadBootSector found inside the image and large enough.
std::uint32_t NextCluster(const Walk& walk, const std::uint32_t cluster) {
    const Volume& volume = walk.listing.volume;
    const std::size_t offset = volume.fatOffset + std::size_t{cluster} * 3 / 2;
    assert(offset + 1 < volume.fatOffset + std::size_t{volume.sectorsPerFat} * volume.bytesPerSector);
    assert(offset + 1 < walk.image.size());
    const std::uint32_t pair = std::uint32_t{walk.image[offset]} | std::uint32_t{walk.image[offset + 1]}
                                                                       << 8U;
    return (cluster & 1U) != 0 ? pair >> 4U : pair & 0xFFFU;
}

// The bytes of cluster `cluster` (2 to LastCluster) of the folder `folder`,
// which now holds it; none, with a warning, when they lie past the image.
std::span<const std::uint8_t> Enter(Walk& walk, const std::size_t folder, const std::uint32_t cluster) {
    const Volume& volume = walk.listing.volume;
    walk.holder[cluster] = static_cast<std::uint32_t>(folder) + 1;
    const std::size_t offset = volume.dataOffset + std::size_t{cluster - 2} * volume.clusterBytes;
    if (offset > walk.image.size() || walk.image.size() - offset < volume.clusterBytes) {
        Warn(walk, Problem::PastImageEnd, folder, cluster);
        return {};
    }
    return walk.image.subspan(offset, volume.clusterBytes);
}

// The first cluster of the folder `folder`: its number, or 0 with a warning
// when it does not exist or is a folder's already read.
std::uint32_t FirstCluster(Walk& walk, const std::size_t folder, const std::uint32_t first) {
    const Volume& volume = walk.listing.volume;
    if (first < 2 || first > LastCluster(volume)) {
        Warn(walk, Problem::BadStart, folder, first, LastCluster(volume));
        return 0;
    }
    if (walk.holder[first] != 0) {
        const std::size_t other = walk.holder[first] - 1;
        if (walk.listing.entries[other].IsFolder()) {
            Warn(walk, Problem::FolderSeen, folder, first);
        } else {
            Warn(walk, Problem::ChainShared, folder, first, 0, other);
        }
        return 0;
    }
    return first;
}

// The cluster after `cluster` in the chain of the folder `folder`: its
// number, or 0 at the end of the chain and, with a warning, where the chain
// breaks, leaves the disk or comes to a cluster read before. So each cluster
// is read once in a walk, and no chain loops.
std::uint32_t FollowChain(Walk& walk, const std::size_t folder, const std::uint32_t cluster) {
    const Volume& volume = walk.listing.volume;
    const std::uint32_t next = NextCluster(walk, cluster);
    if (next >= FirstEndOfChain) {
        return 0;
    }
    if (next < 2 || next == BadCluster) {
        Warn(walk, Problem::ChainBroken, folder, next);
        return 0;
    }
    if (next > LastCluster(volume)) {
        Warn(walk, Problem::ChainPastEnd, folder, next, LastCluster(volume));
        return 0;
    }
    if (walk.holder[next] != 0) {
        const std::size_t other = walk.holder[next] - 1;
        Warn(walk, other == folder ? Problem::ChainLoops : Problem::ChainShared, folder, next, 0, other);
        return 0;
    }
    return next;
}

// Follows the chain of the file `file`, just listed, for as many bytes as
// its size says: its extents, and a warning where the chain is damaged. A
// chain that runs into another's clusters is read on, as the FAT says.
void FollowFile(Walk& walk, const std::size_t file) {
    Listing& listing = walk.listing;
    const Volume& volume = listing.volume;
    Entry& entry = listing.entries[file];
    entry.firstExtent = listing.extents.size();
    std::uint32_t cluster = entry.firstCluster;
    if (entry.size != 0 && (cluster < 2 || cluster > LastCluster(volume))) {
        Warn(walk, Problem::BadStart, file, cluster, LastCluster(volume));
        return;
    }
    const auto own = static_cast<std::uint32_t>(file) + 1;
    bool crossed = false;
    std::size_t clusters = 0;
    while (entry.readable < entry.size) {
        walk.seen[cluster] = own;
        if (walk.holder[cluster] == 0) {
            walk.holder[cluster] = own;
        } else if (!crossed) {
            crossed = true;
            Warn(walk, Problem::ChainShared, file, cluster, 0, walk.holder[cluster] - 1);
        }
        const std::size_t offset = volume.dataOffset + std::size_t{cluster - 2} * volume.clusterBytes;
        if (offset > walk.image.size() || walk.image.size() - offset < volume.clusterBytes) {
            Warn(walk, Problem::PastImageEnd, file, cluster);
            break;
        }
        const std::size_t length = std::min<std::size_t>(volume.clusterBytes, entry.size - entry.readable);
        if (listing.extents.size() > entry.firstExtent &&
            listing.extents.back().offset + listing.extents.back().length == offset) {
            listing.extents.back().length += length;
        } else {
            listing.extents.push_back({.offset = offset, .length = length});
        }
        entry.readable += static_cast<std::uint32_t>(length);
        ++clusters;
        if (entry.readable == entry.size) {
            break;
        }
        const std::uint32_t next = NextCluster(walk, cluster);
        if (next >= FirstEndOfChain) {
            Warn(walk, Problem::ChainShort, file, entry.size, clusters * volume.clusterBytes);
            break;
        }
        if (next < 2 || next == BadCluster) {
            Warn(walk, Problem::ChainBroken, file, next);
            break;
        }
        if (next > LastCluster(volume)) {
            Warn(walk, Problem::ChainPastEnd, file, next, LastCluster(volume));
            break;
        }
        if (walk.seen[next] == own) {
            Warn(walk, Problem::ChainLoops, file, next);
            break;
        }
        cluster = next;
    }
    entry.extentCount = listing.extents.size() - entry.firstExtent;
}

// "." or "..", blank-padded (or NUL-padded, as some Atari disks have them).
bool IsDotEntry(const std::span<const std::uint8_t> entry) {
    if (entry[0] != '.') {
        return false;
    }
    for (std::size_t i = 1; i < 11; ++i) {
        if (entry[i] != ' ' && entry[i] != 0 && !(i == 1 && entry[1] == '.')) {
            return false;
        }
    }
    return true;
}

std::string Trimmed(const std::span<const std::uint8_t> bytes) {
    std::size_t end = bytes.size();
    while (end > 0 && (bytes[end - 1] == ' ' || bytes[end - 1] == 0)) {
        --end;
    }
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end)};
}

std::string EntryName(const std::span<const std::uint8_t> entry) {
    std::string base;
    std::size_t end = 8;
    while (end > 0 && entry[end - 1] == ' ') {
        --end;
    }
    base.assign(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(end));
    if (!base.empty() && static_cast<std::uint8_t>(base[0]) == DeletedStandIn) {
        base[0] = static_cast<char>(Deleted);
    }
    end = 11;
    while (end > 8 && entry[end - 1] == ' ') {
        --end;
    }
    if (end > 8) {
        base += '.';
        base.append(entry.begin() + 8, entry.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return base;
}

std::uint16_t Word(const std::span<const std::uint8_t> bytes, const std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8U);
}

// What one directory entry is to the walk.
enum class Step {
    Next,     // listed, or passed over
    Folder,   // a folder, listed: the walk goes into it
    EndMark,  // a first byte 0: the folder's end
    Full,     // the listing holds MaxEntries: the walk ends
};

// Lists `entry`, of the folder `folder`, or passes it over.
Step ReadEntry(Walk& walk, const std::size_t folder, const std::span<const std::uint8_t> entry) {
    Listing& listing = walk.listing;
    const std::uint8_t attributes = entry[11];
    if (entry[0] == 0) {
        return Step::EndMark;
    }
    if ((attributes & 0x3FU) == AttributeLongName) {
        TakeLongNamePart(walk.longName, entry);
        return Step::Next;
    }
    std::string longName = TakeLongName(walk.longName, entry);
    if (entry[0] == Deleted) {
        return Step::Next;
    }
    if ((attributes & AttributeVolume) != 0) {
        if (folder == Root && !listing.hasLabel) {
            listing.hasLabel = true;
            listing.label = Trimmed(entry.first(11));
        }
        return Step::Next;
    }
    if (IsDotEntry(entry)) {
        return Step::Next;
    }
    if (listing.entries.size() >= MaxEntries) {
        Warn(walk, Problem::TooManyEntries, Root, MaxEntries);
        return Step::Full;
    }
    listing.entries.push_back(
        {.name = EntryName(entry),
         .longName = std::move(longName),
         .parent = folder,
         .size = std::uint32_t{Word(entry, 28)} | std::uint32_t{Word(entry, 30)} << 16U,
         .attributes = attributes,
         .date = Word(entry, 24),
         .time = Word(entry, 22),
         .firstCluster = Word(entry, 26),
         .lowerCase = static_cast<std::uint8_t>(entry[12] & (LowerCaseName | LowerCaseExtension))});
    if (listing.entries.back().IsFolder()) {
        return Step::Folder;
    }
    FollowFile(walk, listing.entries.size() - 1);
    return Step::Next;
}

// A folder being read: which, the bytes at hand (a cluster, or the whole
// root directory), the cluster's number (0 for the root) and where the walk
// is in them.
struct Frame {
    std::size_t folder = Root;
    std::span<const std::uint8_t> bytes;
    std::uint32_t cluster = 0;
    std::size_t offset = 0;
};

// A frame at the first byte of cluster `cluster` of the folder `folder`;
// one with no bytes and no cluster, which ends the folder, where the
// cluster lies past the image.
Frame Open(Walk& walk, const std::size_t folder, const std::uint32_t cluster) {
    const std::span<const std::uint8_t> bytes = Enter(walk, folder, cluster);
    return {.folder = folder, .bytes = bytes, .cluster = bytes.empty() ? 0 : cluster, .offset = 0};
}

// Reads the folders from the root down, depth first: a folder's entries
// follow it at once. Frame d holds the folder d levels down (the root at 0).
void ReadFolders(Walk& walk, const std::span<const std::uint8_t> root) {
    std::array<Frame, MaxDepth> frames;
    std::size_t depth = 0;  // the frame at hand
    frames[0] = {.folder = Root, .bytes = root, .cluster = 0, .offset = 0};
    for (;;) {
        Frame& frame = frames[depth];
        if (frame.bytes.size() - frame.offset < EntrySize) {
            // The end of the bytes at hand: the next cluster, or the folder's end.
            const std::uint32_t next =
                frame.cluster == 0 ? 0 : FollowChain(walk, frame.folder, frame.cluster);
            if (next != 0) {
                frame = Open(walk, frame.folder, next);
                continue;
            }
            if (depth == 0) {
                return;
            }
            --depth;
            walk.longName.count = 0;
            continue;
        }
        const std::span<const std::uint8_t> entry = frame.bytes.subspan(frame.offset, EntrySize);
        frame.offset += EntrySize;
        switch (ReadEntry(walk, frame.folder, entry)) {
        case Step::Next:
            break;
        case Step::EndMark:
            if (depth == 0) {
                return;
            }
            --depth;
            walk.longName.count = 0;
            break;
        case Step::Full:
            return;
        case Step::Folder: {
            const std::size_t child = walk.listing.entries.size() - 1;
            if (depth + 1 == MaxDepth) {
                Warn(walk, Problem::TooDeep, child, 0);
                break;
            }
            const std::uint32_t first = FirstCluster(walk, child, walk.listing.entries[child].firstCluster);
            if (first != 0) {
                ++depth;
                walk.longName.count = 0;
                frames[depth] = Open(walk, child, first);
            }
            break;
        }
        }
    }
}

}  // namespace

Reading ReadVolume(const std::span<const std::uint8_t> image) {
    Reading reading;
    reading.boot = ReadBootSector(image);
    if (reading.boot.refusal != Refusal::None) {
        return reading;
    }
    Listing& listing = reading.listing;
    listing.volume = reading.boot.volume;
    const Volume& volume = listing.volume;
    Walk walk{.image = image,
              .listing = listing,
              .holder = std::vector<std::uint32_t>(LastCluster(volume) + 1),
              .seen = std::vector<std::uint32_t>(LastCluster(volume) + 1),
              .longName = {}};
    if (volume.volumeBytes > image.size()) {
        Warn(walk, Problem::ImageCutShort, Root, image.size(), volume.volumeBytes);
    }
    // ReadBootSector found the root directory inside the image.
    const std::span<const std::uint8_t> root =
        image.subspan(volume.rootOffset, std::size_t{volume.rootEntries} * EntrySize);
    ReadFolders(walk, root);
    return reading;
}

std::string Path(const Listing& listing, const std::size_t entry) {
    std::string path = ShownName(listing.entries[entry]);
    // A folder always comes before its entries, so the walk up ends.
    for (std::size_t at = listing.entries[entry].parent; at != Root; at = listing.entries[at].parent) {
        path.insert(0, 1, '/');
        path.insert(0, ShownName(listing.entries[at]));
    }
    return path;
}

Stamp DecodeStamp(const std::uint16_t date, const std::uint16_t time) {
    return {.year = 1980 + (date >> 9U),
            .month = (date >> 5U) & 0xF,
            .day = date & 0x1F,
            .hour = time >> 11U,
            .minute = (time >> 5U) & 0x3F,
            .second = (time & 0x1F) * 2};
}

}  // namespace varnolt::fat12
