// A program in C++ on the library, built with CMake (CMakeLists.txt here):
// it reads an MSA image into memory and writes the plain ST image track by
// track through random access, as a floppy emulator serves them.
//
//   tracks IMAGE.msa IMAGE.st
//
// Copyright the varnolt developers. MIT licence (see LICENSE).
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "varnolt.h"

namespace {

int Refuse(const char* name, const varnolt_refusal& refusal) {
    std::array<char, VARNOLT_TEXT_ROOM> text{};
    varnolt_refusal_text(&refusal, text.data(), text.size());
    std::cerr << "tracks: " << name << ": " << text.data() << '\n';
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tracks IMAGE.msa IMAGE.st\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "tracks: " << argv[1] << ": cannot be opened\n";
        return 1;
    }
    const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    varnolt_memory_image memory{image.data(), static_cast<std::uint32_t>(image.size())};
    // Room for the offsets of any image: 65,536 tracks of 2 sides at most.
    std::vector<std::uint32_t> offsets(std::size_t{2} << 16);
    varnolt_index index{};
    if (const varnolt_refusal refusal =
            varnolt_build_index(varnolt_read_memory, &memory, offsets.data(), offsets.size(), &index);
        refusal.error != VARNOLT_OK) {
        return Refuse(argv[1], refusal);
    }
    std::ofstream out(argv[2], std::ios::binary);
    std::vector<std::uint8_t> track(VARNOLT_MAX_TRACK_BYTES);
    const varnolt_header& header = index.header;
    for (std::uint32_t number = header.first_track; number <= header.last_track; ++number) {
        for (std::uint32_t side = 0; side <= header.sides_field; ++side) {
            varnolt_track expanded{};
            if (const varnolt_refusal refusal =
                    varnolt_expand_track(&index, varnolt_read_memory, &memory, number, side, track.data(),
                                         track.size(), &expanded);
                refusal.error != VARNOLT_OK) {
                return Refuse(argv[1], refusal);
            }
            out.write(reinterpret_cast<const char*>(track.data()), expanded.size);
        }
    }
    out.close();
    if (!out) {
        std::cerr << "tracks: " << argv[2] << ": cannot be written\n";
        return 1;
    }
    std::cout << index.record_count << " tracks through varnolt " << varnolt_api_version() << '\n';
    return 0;
}
