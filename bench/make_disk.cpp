// make_disk raw|packed SECTORS SIDES TRACKS ST-FILE MSA-FILE [SEED]
//
// Writes a synthetic disk for the end-to-end benchmark twice: as a plain ST
// image (what varnolt must produce, and what cp copies) and as an MSA image
// packed by the tests' encoder. "raw" fills every track with random bytes
// and stores it unpacked; "packed" writes a boot track and then tracks of a
// used disk (disk_content.h), packed wherever that makes them shorter, as an
// MSA packer does. One track at a time, so any size fits in memory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "disk_content.h"
#include "msa_builder.h"

int main(int argc, char** argv) {
    using namespace varnolt;
    if (argc < 7) {
        std::fprintf(stderr, "usage: make_disk raw|packed SECTORS SIDES TRACKS ST-FILE MSA-FILE [SEED]\n");
        return 2;
    }
    const std::string kind = argv[1];
    const unsigned long sectors = std::strtoul(argv[2], nullptr, 10);
    const unsigned long sides = std::strtoul(argv[3], nullptr, 10);
    const unsigned long tracks = std::strtoul(argv[4], nullptr, 10);
    const std::uint64_t seed = argc > 7 ? std::strtoull(argv[7], nullptr, 10) : 1;
    if ((kind != "raw" && kind != "packed") || sectors < 9 || sectors > 50 || sides < 1 || sides > 2 ||
        tracks < 1 || tracks > 65536) {
        std::fprintf(stderr,
                     "make_disk: want raw or packed, 9 to 50 sectors, 1 or 2 sides, 1 to 65536 tracks\n");
        return 2;
    }
    FILE* const st = std::fopen(argv[5], "wb");
    FILE* const msa = std::fopen(argv[6], "wb");
    if (st == nullptr || msa == nullptr) {
        std::perror("make_disk");
        return 1;
    }
    const test::Bytes header =
        test::MakeHeader(static_cast<std::uint16_t>(sectors), static_cast<std::uint16_t>(sides - 1), 0,
                         static_cast<std::uint16_t>(tracks - 1));
    bool ok = std::fwrite(header.data(), 1, header.size(), msa) == header.size();
    bench::Random random = bench::SeedRandom(seed);
    test::Bytes track(sectors * 512);
    test::Bytes record;
    std::uint64_t packedRecords = 0;
    std::uint64_t msaBytes = header.size();
    const std::uint64_t records = std::uint64_t{tracks} * sides;
    for (std::uint64_t r = 0; r < records && ok; ++r) {
        if (kind == "raw") {
            bench::FillRandom(track, random);
        } else if (r == 0) {
            bench::FillBootTrack(track, random);
        } else {
            bench::FillDataTrack(track, random);
        }
        record.clear();
        test::AppendTrack(record, track, kind == "packed");
        packedRecords += record.size() != track.size() + 2 ? 1u : 0u;
        msaBytes += record.size();
        ok = std::fwrite(track.data(), 1, track.size(), st) == track.size() &&
             std::fwrite(record.data(), 1, record.size(), msa) == record.size();
    }
    if (std::fclose(st) != 0 || std::fclose(msa) != 0 || !ok) {
        std::perror("make_disk");
        return 1;
    }
    std::printf("%llu records (%llu packed), MSA %llu bytes, ST %llu bytes\n",
                static_cast<unsigned long long>(records), static_cast<unsigned long long>(packedRecords),
                static_cast<unsigned long long>(msaBytes),
                static_cast<unsigned long long>(records * track.size()));
    return 0;
}
