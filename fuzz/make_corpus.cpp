// make_corpus DIRECTORY
//
// Writes the fuzzer's seed corpus: small MSA images of every shape varnolt
// meets, well formed (raw, packed, odd geometries) and broken in each way
// it refuses. The files in fuzz/corpus were made by it (and hello.msa is a
// copy of examples/hello.msa); run it again after changing a seed here:
// the build writes the seeds too, and CTest fails until fuzz/corpus holds
// the same.
#include <cstdio>
#include <string>
#include <vector>

#include "msa_builder.h"

namespace {

using varnolt::test::AppendRecord;
using varnolt::test::AppendTrack;
using varnolt::test::AppendWord;
using varnolt::test::Bytes;
using varnolt::test::Concat;
using varnolt::test::MakeHeader;

struct Seed {
    const char* name;
    Bytes image;
};

// A track as a freshly formatted floppy has it, with a little data: a few
// literals, a marker byte, long runs.
Bytes FormattedTrack(const std::size_t size, const std::uint8_t salt) {
    Bytes track(size, 0);
    for (std::size_t i = 0; i < 40 && i < size; ++i) {
        track[i] = static_cast<std::uint8_t>(i * 37 + salt);
    }
    if (size > 100) {
        track[41] = 0xE5;
        std::fill(track.begin() + 60, track.begin() + 100, 0xE5);
    }
    return track;
}

// A track that does not pack: every byte differs from the one before.
Bytes NoiseTrack(const std::size_t size, const std::uint8_t salt) {
    Bytes track(size);
    for (std::size_t i = 0; i < size; ++i) {
        track[i] = static_cast<std::uint8_t>(i * 7 + salt + (i % 3 == 0 ? 0xE5 : 0));
    }
    return track;
}

Bytes Image(const std::uint16_t sectors, const std::uint16_t sidesField, const std::uint16_t first,
            const std::uint16_t last, const bool pack) {
    Bytes image = MakeHeader(sectors, sidesField, first, last);
    const std::size_t records = (std::size_t{last} - first + 1) * (std::size_t{sidesField} + 1);
    for (std::size_t r = 0; r < records; ++r) {
        const std::size_t size = std::size_t{sectors} * 512;
        AppendTrack(image,
                    r % 2 == 0 ? FormattedTrack(size, static_cast<std::uint8_t>(r)) : NoiseTrack(size, 3),
                    pack);
    }
    return image;
}

// A header of 9 sectors, one side, tracks 0-1 (two records), then `records`.
Bytes TwoRecords(const Bytes& records) {
    return Concat(MakeHeader(9, 0, 0, 1), records);
}

Bytes Record(const Bytes& data) {
    Bytes record;
    AppendRecord(record, data);
    return record;
}

const Bytes FullRun = {0xE5, 0x00, 0x12, 0x00};  // 4608 zero bytes: a full 9-sector track

std::vector<Seed> Seeds() {
    Bytes trailing = Image(2, 0, 0, 0, true);
    trailing.insert(trailing.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    // Four records are announced; three and a half are there.
    Bytes threeRecords = MakeHeader(9, 1, 0, 1);
    for (int r = 0; r < 3; ++r) {
        AppendRecord(threeRecords, FullRun);
    }
    const Bytes lastRecordCut = Concat(threeRecords, {0x00, 0x04, 0xE5, 0x00, 0x12});
    Bytes cutInLength = TwoRecords(Record(FullRun));
    cutInLength.push_back(0x00);
    Bytes tooLong = TwoRecords(Record(FullRun));
    AppendWord(tooLong, 25601);
    tooLong.insert(tooLong.end(), 16, 0x00);

    return {
        {"raw-1-sector.msa", Image(1, 0, 0, 0, false)},
        {"raw-2-sides.msa", Image(1, 1, 0, 1, false)},
        {"packed-9-sectors-2-sides.msa", Image(9, 1, 0, 1, true)},
        {"mixed-raw-and-packed.msa", Image(2, 1, 0, 1, true)},
        {"packed-50-sectors.msa", Image(50, 0, 0, 0, true)},
        {"packed-11-sectors-tracks-78-79.msa", Image(11, 0, 78, 79, true)},
        {"packed-10-sectors-3-tracks.msa", Image(10, 0, 0, 2, true)},
        {"raw-record-of-markers.msa", Concat(MakeHeader(1, 0, 0, 0), Record(Bytes(512, 0xE5)))},
        {"runs-of-count-0.msa", Concat(MakeHeader(1, 0, 0, 0), Record({0xE5, 0x07, 0x00, 0x00, 0xE5, 0x01,
                                                                       0x02, 0x00, 0xE5, 0x08, 0x00, 0x00}))},
        {"bytes-after-the-last-record.msa", trailing},
        {"empty.msa", {}},
        {"magic-swapped.msa", {0x0F, 0x0E, 0x00, 0x09, 0x00, 0x01, 0x00, 0x00, 0x00, 0x4F}},
        {"header-cut-short.msa", {0x0E, 0x0F, 0x00, 0x09, 0x00, 0x01}},
        {"0-sectors.msa", Concat(MakeHeader(0, 1, 0, 79), Record(FullRun))},
        {"sides-field-2.msa", Concat(MakeHeader(9, 2, 0, 0), Record(FullRun))},
        {"first-track-above-last.msa", Concat(MakeHeader(9, 1, 5, 4), Record(FullRun))},
        {"51-sectors.msa", Concat(MakeHeader(51, 0, 0, 0), Record(FullRun))},
        {"record-longer-than-25600.msa", tooLong},
        {"run-in-the-last-three-bytes.msa",
         TwoRecords(Concat(Record(FullRun), Record({0x01, 0xE5, 0x00, 0x12})))},
        {"run-past-25600.msa",
         TwoRecords(Concat(Record(FullRun), Record({0xE5, 0x00, 0x64, 0x00, 0xE5, 0x00, 0x00, 0x01})))},
        {"literal-past-25600.msa",
         TwoRecords(Concat(Record(FullRun), Record({0xE5, 0x00, 0x64, 0x00, 0x2A})))},
        {"cut-before-the-last-record.msa", threeRecords},
        {"cut-inside-the-last-record.msa", lastRecordCut},
        {"cut-inside-a-length-word.msa", cutInLength},
        {"packed-short.msa", TwoRecords(Concat(Record({0xE5, 0x11, 0x00, 0x64}), Record(FullRun)))},
        {"packed-to-nothing.msa", TwoRecords(Concat(Record({}), Record(FullRun)))},
        {"packed-longer-than-the-track.msa",
         TwoRecords(Concat(Record({0xE5, 0x22, 0x27, 0x10}), Record(FullRun)))},
    };
}

}  // namespace

int main(const int argc, char** const argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus DIRECTORY\n");
        return 2;
    }
    for (const Seed& seed : Seeds()) {
        varnolt::test::WriteFile(std::string(argv[1]) + "/" + seed.name, seed.image);
    }
    return 0;
}
